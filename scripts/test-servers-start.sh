#!/usr/bin/env bash
# Starts the private MariaDB, Firebird and TDS (SQL Server) servers the tests
# use and writes DIR/env.sh (mode 600) with their connection details:
#   scripts/test-servers-start.sh DIR
# Ports: TABRINO_MYSQL_PORT (default 3307), TABRINO_FB_PORT (default 3051),
# TABRINO_TDS_PORT (default 14330).
# Then: source DIR/env.sh; stop with scripts/test-servers-stop.sh DIR.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
mkdir -p "$1"
DIR=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
MYSQL_PORT=${TABRINO_MYSQL_PORT:-3307}
FB_PORT=${TABRINO_FB_PORT:-3051}
TDS_PORT=${TABRINO_TDS_PORT:-14330}

bash "$HERE/mariadb-start.sh" "$DIR" "$MYSQL_PORT"
bash "$HERE/firebird-start.sh" "$DIR" "$FB_PORT"
bash "$HERE/tds-start.sh" "$DIR" "$TDS_PORT"

# printf %q keeps any password character safe inside the shell file.
q() { printf '%q' "$1"; }
tmp=$(mktemp "$DIR/env.sh.XXXXXX")
chmod 600 "$tmp"
{
  echo "# Connection details of the private test servers (scripts/test-servers-start.sh)."
  echo "export TABRINO_TEST_DIR=$(q "$DIR")"
  echo "export TABRINO_TEST_MYSQL_HOST=127.0.0.1"
  echo "export TABRINO_TEST_MYSQL_PORT=$MYSQL_PORT"
  echo "export TABRINO_TEST_MYSQL_USER=tabrino"
  echo "export TABRINO_TEST_MYSQL_PASSWORD=$(q "$(<"$DIR/mariadb.password")")"
  echo "export TABRINO_TEST_MYSQL_DATABASE=tabrino_test"
  echo "export TABRINO_TEST_MYSQL_SOCKET=$(q "$DIR/mariadb.sock")"
  echo "export TABRINO_TEST_FB_HOST=127.0.0.1"
  echo "export TABRINO_TEST_FB_PORT=$FB_PORT"
  echo "export TABRINO_TEST_FB_USER=SYSDBA"
  echo "export TABRINO_TEST_FB_PASSWORD=$(q "$(<"$DIR/firebird.password")")"
  echo "export TABRINO_TEST_FB_DIR=$(q "$DIR/fbdata")"
  echo "# Firebird's client library reads \$FIREBIRD/firebird.conf; this root also"
  echo "# serves the embedded engine (bare paths) and FIREBIRD_LOCK is its lock folder."
  echo "export FIREBIRD=$(q "$DIR/fbroot")"
  echo "export FIREBIRD_LOCK=$(q "$DIR/fblock")"
  echo "export TABRINO_TEST_MSSQL_HOST=127.0.0.1"
  echo "export TABRINO_TEST_MSSQL_PORT=$TDS_PORT"
  echo "export TABRINO_TEST_MSSQL_USER=tabrino"
  echo "export TABRINO_TEST_MSSQL_PASSWORD=$(q "$(<"$DIR/tds.password")")"
  echo "export TABRINO_TEST_MSSQL_DATABASE=tabrino_test"
} >"$tmp"
mv -f "$tmp" "$DIR/env.sh"
echo "test-servers-start: wrote $DIR/env.sh"
