# shellcheck shell=bash
# Shared by the *-stop.sh scripts (sourced, not run).
#
# stop_by_pidfile NAME PIDFILE MARKER
#   Sends TERM to the pid in PIDFILE when that process's command line contains
#   MARKER (so a recycled pid is never hit), waits up to 60 s for it to exit,
#   then KILLs it. Never looks processes up by name.
stop_by_pidfile() {
  local name=$1 pidfile=$2 marker=$3 pid
  if [[ ! -f $pidfile ]]; then
    echo "$name-stop: no pid file $pidfile, nothing to stop"
    return 0
  fi
  pid=$(<"$pidfile")
  if ! [[ $pid =~ ^[0-9]+$ ]] || ! kill -0 "$pid" 2>/dev/null; then
    echo "$name-stop: pid ${pid:-?} is not running"
    rm -f "$pidfile"
    return 0
  fi
  if ! tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q -- "$marker"; then
    echo "$name-stop: pid $pid is not this server; leaving it alone" >&2
    rm -f "$pidfile"
    return 0
  fi
  kill -TERM "$pid" 2>/dev/null || true
  local _
  for _ in $(seq 1 120); do
    if ! kill -0 "$pid" 2>/dev/null; then
      rm -f "$pidfile"
      echo "$name-stop: stopped (pid $pid)"
      return 0
    fi
    sleep 0.5
  done
  echo "$name-stop: pid $pid still running after 60 s, killing it" >&2
  kill -KILL "$pid" 2>/dev/null || true
  for _ in $(seq 1 20); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
  done
  rm -f "$pidfile"
}
