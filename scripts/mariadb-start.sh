#!/usr/bin/env bash
# Starts a private MariaDB server for tests and demos:
#   scripts/mariadb-start.sh DIR [PORT]
# Data in DIR/mysql-data, socket DIR/mariadb.sock, log DIR/mariadb.err,
# pid DIR/mariadb.pid, listening on 127.0.0.1:PORT (default 3307) only.
# Creates the database tabrino_test and the login tabrino (password from
# TABRINO_TEST_MYSQL_PASSWORD, or a random one kept in DIR/mariadb.password),
# which may also create and drop databases named tabrino_t_*: each test makes
# one of its own, so tests can run at the same time.
# Running it again on a live server only re-applies the database and login.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 DIR [PORT]" >&2
  exit 2
fi
mkdir -p "$1"
DIR=$(cd "$1" && pwd)
PORT=${2:-3307}
DATADIR=$DIR/mysql-data
SOCKET=$DIR/mariadb.sock
PIDFILE=$DIR/mariadb.pid
ERRLOG=$DIR/mariadb.err
PWFILE=$DIR/mariadb.password

log() { printf 'mariadb-start: %s\n' "$*"; }
die() {
  printf 'mariadb-start: %s\n' "$*" >&2
  if [[ -f $ERRLOG ]]; then
    echo "---- last lines of $ERRLOG ----" >&2
    tail -n 30 "$ERRLOG" >&2
  fi
  exit 1
}

# mariadbd refuses to run as root unless told to; as root the private files
# stay root's, which keeps them out of reach of other users.
if [[ $(id -u) -eq 0 ]]; then
  RUNUSER=root
else
  RUNUSER=$(id -un)
fi

server_alive() {
  local pid
  [[ -f $PIDFILE ]] || return 1
  pid=$(<"$PIDFILE")
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  kill -0 "$pid" 2>/dev/null || return 1
  # Guard against a recycled pid: it must be our mariadbd on our data folder.
  tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q -- "--datadir=$DATADIR"
}

if [[ -n ${TABRINO_TEST_MYSQL_PASSWORD:-} ]]; then
  PASSWORD=$TABRINO_TEST_MYSQL_PASSWORD
elif [[ -s $PWFILE ]]; then
  PASSWORD=$(<"$PWFILE")
else
  PASSWORD=$(head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20)
fi
(umask 077 && printf '%s' "$PASSWORD" >"$PWFILE")

if server_alive; then
  log "already running (pid $(<"$PIDFILE"))"
else
  # A folder counts as initialised only once the initialisation finished:
  # one cut short leaves system tables missing, and a server that starts on
  # it refuses every login.
  if ! [[ -d $DATADIR/mysql && -f $DIR/mariadb.initialised ]]; then
    log "initialising $DATADIR"
    rm -rf "$DATADIR" "$DIR/mariadb.initialised"
    mkdir -p "$DATADIR"
    if ! mariadb-install-db --no-defaults --auth-root-authentication-method=normal \
        --user="$RUNUSER" --datadir="$DATADIR" --skip-test-db \
        >"$DIR/mariadb-install.log" 2>&1; then
      cat "$DIR/mariadb-install.log" >&2
      die "mariadb-install-db failed"
    fi
    : >"$DIR/mariadb.initialised"
  fi

  if (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; then
    die "port $PORT on 127.0.0.1 is already in use"
  fi

  log "starting on 127.0.0.1:$PORT"
  : >"$ERRLOG"
  # The same server character set Debian's packaged configuration uses.
  setsid mariadbd --no-defaults \
    --user="$RUNUSER" \
    --datadir="$DATADIR" \
    --socket="$SOCKET" \
    --port="$PORT" \
    --bind-address=127.0.0.1 \
    --skip-name-resolve \
    --pid-file="$DIR/mariadbd.pid" \
    --log-error="$ERRLOG" \
    --character-set-server=utf8mb4 \
    --collation-server=utf8mb4_general_ci \
    --local-infile=1 \
    --innodb-buffer-pool-size=128M \
    </dev/null >>"$ERRLOG" 2>&1 &
  echo $! >"$PIDFILE"

  ready=0
  for _ in $(seq 1 120); do
    if ! server_alive; then
      die "mariadbd exited during start-up"
    fi
    if mariadb-admin --no-defaults --protocol=socket --socket="$SOCKET" -uroot \
        --connect-timeout=2 ping >/dev/null 2>&1; then
      ready=1
      break
    fi
    sleep 0.5
  done
  ((ready)) || die "mariadbd did not answer within 60 s"
fi

# Quote the password for a SQL string literal.
sql_password=${PASSWORD//\\/\\\\}
sql_password=${sql_password//\'/\'\'}

# Sent through stdin so the password never shows in a process list.
mariadb --no-defaults --protocol=socket --socket="$SOCKET" -uroot <<SQL || die "could not create the test database and login"
DELETE FROM mysql.global_priv WHERE User = 'root' AND Host <> 'localhost';
DELETE FROM mysql.global_priv WHERE User = '';
FLUSH PRIVILEGES;
SET GLOBAL local_infile = 1;
CREATE DATABASE IF NOT EXISTS tabrino_test CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE OR REPLACE USER 'tabrino'@'127.0.0.1' IDENTIFIED BY '$sql_password';
CREATE OR REPLACE USER 'tabrino'@'localhost' IDENTIFIED BY '$sql_password';
GRANT ALL PRIVILEGES ON tabrino_test.* TO 'tabrino'@'127.0.0.1';
GRANT ALL PRIVILEGES ON tabrino_test.* TO 'tabrino'@'localhost';
GRANT ALL PRIVILEGES ON lojamodelo.* TO 'tabrino'@'127.0.0.1';
GRANT ALL PRIVILEGES ON lojamodelo.* TO 'tabrino'@'localhost';
GRANT ALL PRIVILEGES ON \`tabrino\\_t\\_%\`.* TO 'tabrino'@'127.0.0.1';
GRANT ALL PRIVILEGES ON \`tabrino\\_t\\_%\`.* TO 'tabrino'@'localhost';
FLUSH PRIVILEGES;
SQL

log "ready (pid $(<"$PIDFILE"), socket $SOCKET)"
