#!/usr/bin/env bash
# Starts the TDS test server (tests/tdsserver, SQL Server's side of the wire
# over SQLite) for tests and demos:
#   scripts/tds-start.sh DIR [PORT]
# Databases in DIR/tds-data (emptied at every start), output DIR/tds.out,
# pid DIR/tds.pid, listening on 127.0.0.1:PORT (default 14330) only.
# Creates the database tabrino_test and the login tabrino (password from
# TABRINO_TEST_MSSQL_PASSWORD, or a random one kept in DIR/tds.password,
# mode 600; the server reads it from that file, never from its arguments).
# TABRINO_TDS_TRACE=FILE makes the server write a hex dump of every packet.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 DIR [PORT]" >&2
  exit 2
fi
mkdir -p "$1"
DIR=$(cd "$1" && pwd)
PORT=${2:-14330}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SERVER=$(cd "$HERE/../tests/tdsserver" && pwd)/tdsserver.py
DATA=$DIR/tds-data
PIDFILE=$DIR/tds.pid
OUT=$DIR/tds.out
PWFILE=$DIR/tds.password

log() { printf 'tds-start: %s\n' "$*"; }
die() {
  printf 'tds-start: %s\n' "$*" >&2
  if [[ -s $OUT ]]; then
    echo "---- last lines of $OUT ----" >&2
    tail -n 30 "$OUT" >&2
  fi
  exit 1
}

# Debian's own interpreter when there is one.
PYTHON=/usr/bin/python3
[[ -x $PYTHON ]] || PYTHON=$(command -v python3) || die "python3 not found: run scripts/setup.sh first"

server_alive() {
  local pid
  [[ -f $PIDFILE ]] || return 1
  pid=$(<"$PIDFILE")
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  kill -0 "$pid" 2>/dev/null || return 1
  # Guard against a recycled pid: it must be our server on our data folder.
  tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q -- "--data $DATA"
}

if server_alive; then
  log "already running (pid $(<"$PIDFILE"))"
  exit 0
fi

if [[ -n ${TABRINO_TEST_MSSQL_PASSWORD:-} ]]; then
  PASSWORD=$TABRINO_TEST_MSSQL_PASSWORD
elif [[ -s $PWFILE ]]; then
  PASSWORD=$(<"$PWFILE")
else
  PASSWORD=$(head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20)
fi
(umask 077 && printf '%s' "$PASSWORD" >"$PWFILE")
chmod 600 "$PWFILE"

if (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; then
  die "port $PORT on 127.0.0.1 is already in use"
fi

trace=()
if [[ -n ${TABRINO_TDS_TRACE:-} ]]; then
  trace=(--trace "$TABRINO_TDS_TRACE")
fi

log "starting on 127.0.0.1:$PORT"
: >"$OUT"
setsid "$PYTHON" "$SERVER" --port "$PORT" --data "$DATA" --user tabrino --password-file "$PWFILE" \
  --database tabrino_test "${trace[@]}" </dev/null >>"$OUT" 2>&1 &
echo $! >"$PIDFILE"

ready=0
for _ in $(seq 1 120); do
  if ! server_alive; then
    die "the server exited during start-up"
  fi
  if grep -q '^tdsserver: ready' "$OUT" && (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; then
    ready=1
    break
  fi
  sleep 0.25
done
((ready)) || die "the server did not answer within 30 s"
log "ready (pid $(<"$PIDFILE"), 127.0.0.1:$PORT)"
