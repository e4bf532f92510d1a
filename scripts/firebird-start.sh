#!/usr/bin/env bash
# Starts a private Firebird 3 server (SuperServer) for tests and demos:
#   scripts/firebird-start.sh DIR [PORT]
# Layout:
#   DIR/fbroot   its own root (FIREBIRD): firebird.conf, databases.conf,
#                plugins.conf, intl/, firebird.msg, security3.fdb
#   DIR/fblock   its lock folder (FIREBIRD_LOCK)
#   DIR/fbdata   databases; DIR/fbdata/ready.fdb proves the server answers
#   DIR/firebird.pid, DIR/firebird.out
# Listens on 127.0.0.1:PORT (default 3051) only. SYSDBA's password comes from
# TABRINO_TEST_FB_PASSWORD, or is random and kept in DIR/firebird.password.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 DIR [PORT]" >&2
  exit 2
fi
mkdir -p "$1"
DIR=$(cd "$1" && pwd)
PORT=${2:-3051}
ROOT=$DIR/fbroot
LOCKDIR=$DIR/fblock
DATA=$DIR/fbdata
PIDFILE=$DIR/firebird.pid
OUT=$DIR/firebird.out
PWFILE=$DIR/firebird.password
READY_DB=$DATA/ready.fdb
SERVER=/usr/sbin/firebird
SYSLOG=/var/log/firebird/firebird3.0.log

log() { printf 'firebird-start: %s\n' "$*"; }
die() {
  printf 'firebird-start: %s\n' "$*" >&2
  if [[ -s $OUT ]]; then
    echo "---- last lines of $OUT ----" >&2
    tail -n 30 "$OUT" >&2
  fi
  if [[ -r $SYSLOG ]]; then
    echo "---- last lines of $SYSLOG ----" >&2
    tail -n 30 "$SYSLOG" >&2
  fi
  exit 1
}

[[ -x $SERVER ]] || die "$SERVER not found: run scripts/setup.sh first"

# Where Debian keeps the server's shared files.
FBLIB=""
for d in "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)/firebird/3.0" \
         /usr/lib/x86_64-linux-gnu/firebird/3.0 /usr/lib/firebird/3.0; do
  if [[ -f $d/intl/libfbintl.so ]]; then FBLIB=$d; break; fi
done
[[ -n $FBLIB ]] || die "Firebird's intl library not found"

export FIREBIRD=$ROOT
export FIREBIRD_LOCK=$LOCKDIR

server_alive() {
  local pid
  [[ -f $PIDFILE ]] || return 1
  pid=$(<"$PIDFILE")
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  kill -0 "$pid" 2>/dev/null || return 1
  # A recycled pid must not pass: the process has to run with our root.
  tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "FIREBIRD=$ROOT"
}

if [[ -n ${TABRINO_TEST_FB_PASSWORD:-} ]]; then
  PASSWORD=$TABRINO_TEST_FB_PASSWORD
elif [[ -s $PWFILE ]]; then
  PASSWORD=$(<"$PWFILE")
else
  # Srp has no length limit, but keep it short and plain for isql and URLs.
  PASSWORD=$(head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 16)
fi
sql_password=${PASSWORD//\'/\'\'}

# isql-fb reads its statements from stdin so that the password never appears
# in a process list; the connection itself gets it the same way.
isql_stdin() {
  isql-fb -q -b "$@"
}

if server_alive; then
  log "already running (pid $(<"$PIDFILE"))"
  if [[ -s $PWFILE && $(<"$PWFILE") != "$PASSWORD" ]]; then
    die "the running server has another SYSDBA password; stop it first"
  fi
else
  mkdir -p "$ROOT/intl" "$LOCKDIR" "$DATA"

  # Real copies, not links: with links the server reports the character sets
  # as not installed.
  cp -fL "$FBLIB/intl/libfbintl.so" "$ROOT/intl/libfbintl.so"
  cp -fL "$FBLIB/intl/fbintl.conf" "$ROOT/intl/fbintl.conf"
  cp -fL "$FBLIB/firebird.msg" "$ROOT/firebird.msg"
  cp -fL "$FBLIB/plugins.conf" "$ROOT/plugins.conf" 2>/dev/null ||
    cp -f /etc/firebird/3.0/plugins.conf "$ROOT/plugins.conf"

  # RemoteBindAddress keeps the server on 127.0.0.1; the -p option would
  # make it listen on every interface.
  cat >"$ROOT/firebird.conf" <<EOF
# Private server for Tabrino's tests (written by scripts/firebird-start.sh).
ServerMode = Super
RemoteServicePort = $PORT
RemoteBindAddress = 127.0.0.1
DatabaseAccess = Full
SecurityDatabase = $ROOT/security3.fdb
AuthServer = Srp
UserManager = Srp
WireCrypt = Enabled
EOF
  cat >"$ROOT/databases.conf" <<EOF
security.db = $ROOT/security3.fdb
EOF

  if [[ ! -f $ROOT/security3.fdb ]]; then
    sysdb=""
    for f in /var/lib/firebird/3.0/system/security3.fdb /var/lib/firebird/3.0/security3.fdb; do
      if [[ -r $f ]]; then sysdb=$f; break; fi
    done
    if [[ -n $sysdb ]]; then
      cp "$sysdb" "$ROOT/security3.fdb"
    else
      # No readable packaged copy (not root): build one from Debian's script.
      printf "create database '%s';\ninput /usr/share/firebird/3.0/security.sql;\ncommit;\n" \
        "$ROOT/security3.fdb" | isql_stdin >"$DIR/security-build.log" 2>&1 ||
        { cat "$DIR/security-build.log" >&2; die "could not build a security database"; }
    fi
    chmod 600 "$ROOT/security3.fdb"
  fi

  # Embedded, before the server holds the file.
  printf "create or alter user SYSDBA password '%s' using plugin Srp;\ncommit;\n" "$sql_password" |
    isql_stdin -user SYSDBA "$ROOT/security3.fdb" >"$DIR/security-user.log" 2>&1 ||
    { cat "$DIR/security-user.log" >&2; die "could not set the SYSDBA password"; }

  if (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; then
    die "port $PORT on 127.0.0.1 is already in use"
  fi

  log "starting on 127.0.0.1:$PORT"
  : >"$OUT"
  # The server runs in the foreground; setsid keeps it out of the caller's
  # terminal signals, and $! is its own pid.
  (cd "$DIR" && exec setsid "$SERVER" </dev/null >>"$OUT" 2>&1) &
  echo $! >"$PIDFILE"
fi
(umask 077 && printf '%s' "$PASSWORD" >"$PWFILE")

# Readiness: a connection through the server's port.
connect_ready() {
  if [[ -f $READY_DB ]]; then
    printf "connect '127.0.0.1/%s:%s' user SYSDBA password '%s';\nselect 1 from rdb\$database;\n" \
      "$PORT" "$READY_DB" "$sql_password" | isql_stdin >/dev/null 2>"$DIR/ready.err"
  else
    printf "create database '127.0.0.1/%s:%s' user SYSDBA password '%s';\ncommit;\n" \
      "$PORT" "$READY_DB" "$sql_password" | isql_stdin >/dev/null 2>"$DIR/ready.err"
  fi
}
ready=0
for _ in $(seq 1 60); do
  server_alive || die "firebird exited during start-up"
  if connect_ready; then
    ready=1
    break
  fi
  sleep 0.5
done
((ready)) || { cat "$DIR/ready.err" >&2; die "firebird did not answer within 30 s"; }
rm -f "$DIR/ready.err"

log "ready (pid $(<"$PIDFILE"), databases in $DATA)"
