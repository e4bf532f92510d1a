#!/usr/bin/env bash
# The program's main job on local databases, headless, in about a minute:
#   bash scripts/demo.sh
# Sets the machine up, starts a private MariaDB (the target) in a temporary
# folder, creates the sample source LOJAMODELO as a Firebird database file
# (embedded engine, no server), creates the matching empty tables in
# MariaDB, builds tabrino-cli, runs the conversion, and shows the log, the
# summary and a few converted rows. Everything it started is stopped and
# removed at the end; TABRINO_DEMO_KEEP=1 keeps the folder (not the server).
# TABRINO_BUILD_DIR chooses another build folder than build/.
# TABRINO_DEMO_SOURCE=mssql takes the source from SQL Server instead: the
# same sample in SQL Server's types (scripts/demo-data/lojamodelo-mssql.sql),
# loaded into the TDS test server (tests/tdsserver) started in the folder and
# read through FreeTDS.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
REPO=$(pwd)

step() { printf '\n==== %s\n' "$*"; }

SOURCE=${TABRINO_DEMO_SOURCE:-firebird}
if [[ $SOURCE != firebird && $SOURCE != mssql ]]; then
  echo "demo: TABRINO_DEMO_SOURCE is firebird (the default) or mssql" >&2
  exit 2
fi

step "set-up"
bash scripts/setup.sh

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tabrino-demo.XXXXXX")
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  local rc=$?
  bash "$REPO/scripts/mariadb-stop.sh" "$WORK/mariadb" >/dev/null 2>&1 || true
  if [[ -d $WORK/tds ]]; then bash "$REPO/scripts/tds-stop.sh" "$WORK/tds" >/dev/null 2>&1 || true; fi
  if [[ ${TABRINO_DEMO_KEEP:-} == 1 ]]; then
    rm -rf "$WORK/mariadb" "$WORK/tds/tds.password"
    echo "demo: files kept in $WORK"
  else
    rm -rf "$WORK"
  fi
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A port nothing on 127.0.0.1 listens on; the test servers may hold 3307.
PORT=3317
while (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; do PORT=$((PORT + 1)); done

step "MariaDB (target) on 127.0.0.1:$PORT"
# Its own password, not one a developer's shell may hold for the test servers.
TABRINO_TEST_MYSQL_PASSWORD='' bash scripts/mariadb-start.sh "$WORK/mariadb" "$PORT"
mariadb --no-defaults --protocol=socket --socket="$WORK/mariadb/mariadb.sock" -uroot \
  <scripts/demo-data/lojamodelo-mariadb.sql
echo "created the empty tables of lojamodelo"

if [[ $SOURCE == mssql ]]; then
  TDS_PORT=14330
  while (exec 3<>"/dev/tcp/127.0.0.1/$TDS_PORT") 2>/dev/null; do TDS_PORT=$((TDS_PORT + 1)); done
  step "SQL Server (source): LOJAMODELO on the TDS test server, 127.0.0.1:$TDS_PORT"
  # The test server (a SQL Server imitation in Python, tests/tdsserver) with
  # a password of its own, reached through FreeTDS like a SQL Server.
  TABRINO_TEST_MSSQL_PASSWORD='' bash scripts/tds-start.sh "$WORK/tds" "$TDS_PORT"
  tsql() {
    local database=$1
    shift
    python3 scripts/tsql-run.py --server "127.0.0.1,$TDS_PORT" --user tabrino \
      --password-file "$WORK/tds/tds.password" --database "$database" "$@"
  }
  printf 'CREATE DATABASE LOJAMODELO\n' >"$WORK/tds/lojamodelo-criar.sql"
  tsql tabrino_test "$WORK/tds/lojamodelo-criar.sql"
  tsql LOJAMODELO scripts/demo-data/lojamodelo-mssql.sql
  printf 'SELECT name AS TABELA FROM sys.tables ORDER BY name\n' >"$WORK/tds/lojamodelo-tabelas.sql"
  tsql LOJAMODELO "$WORK/tds/lojamodelo-tabelas.sql"
else
  step "Firebird (source): $WORK/source/LOJAMODELO.FDB"
  # The embedded engine with the system's Firebird files and a lock folder of
  # its own (not a developer's private test server root).
  unset FIREBIRD
  export FIREBIRD_LOCK=$WORK/fblock
  mkdir -p "$WORK/source" "$FIREBIRD_LOCK"
  {
    printf 'SET NAMES UTF8;\n'
    printf "CREATE DATABASE '%s' USER 'SYSDBA' DEFAULT CHARACTER SET WIN1252;\n" "$WORK/source/LOJAMODELO.FDB"
    cat scripts/demo-data/lojamodelo-firebird.sql
  } >"$WORK/source/lojamodelo.sql"
  isql-fb -q -b -i "$WORK/source/lojamodelo.sql"
  printf 'SET NAMES UTF8;\nCONNECT '"'"'%s'"'"' USER '"'"'SYSDBA'"'"';\n%s\n' "$WORK/source/LOJAMODELO.FDB" \
    "SELECT RDB\$RELATION_NAME AS TABELA FROM RDB\$RELATIONS WHERE RDB\$SYSTEM_FLAG = 0 ORDER BY 1;" |
    isql-fb -q | sed '/^$/d'
fi

BUILD=${TABRINO_BUILD_DIR:-$REPO/build}
step "build ($BUILD)"
# Reuse a folder configured with another generator as it is.
generator=(-G Ninja)
[[ -f $BUILD/CMakeCache.txt ]] && generator=()
cmake -S . -B "$BUILD" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$WORK/cmake.log" 2>&1 ||
  { cat "$WORK/cmake.log" >&2; exit 1; }
cmake --build "$BUILD" -j "${TABRINO_JOBS:-2}" --target tabrino-cli

step "conversion"
mkdir -p "$WORK/run"
CLI=$BUILD/cli/tabrino-cli
if [[ $SOURCE == mssql ]]; then
  source_args=(--source-kind MSSQL --source-server "127.0.0.1,$TDS_PORT" --source-user tabrino
    --source-database LOJAMODELO)
  source_password=$(<"$WORK/tds/tds.password")
  echo "cd $WORK/run"
  echo "TABRINO_SOURCE_PASSWORD=(from $WORK/tds/tds.password) TABRINO_TARGET_PASSWORD=(from $WORK/mariadb/mariadb.password) \\"
  echo "  $CLI --source-kind MSSQL --source-server 127.0.0.1,$TDS_PORT --source-user tabrino \\"
  echo "     --source-database LOJAMODELO --target-kind MYSQL --target-server 127.0.0.1,$PORT \\"
else
  source_args=(--source-kind FIREBIRD --source-server "$WORK/source" --source-user SYSDBA
    --source-database LOJAMODELO.FDB)
  source_password=''
  echo "cd $WORK/run"
  echo "TABRINO_SOURCE_PASSWORD= TABRINO_TARGET_PASSWORD=(from $WORK/mariadb/mariadb.password) \\"
  echo "  $CLI --source-kind FIREBIRD --source-server $WORK/source --source-user SYSDBA \\"
  echo "     --source-database LOJAMODELO.FDB --target-kind MYSQL --target-server 127.0.0.1,$PORT \\"
fi
echo "     --target-user tabrino --target-database lojamodelo"
echo
status=0
(
  cd "$WORK/run"
  TABRINO_SOURCE_PASSWORD=$source_password TABRINO_TARGET_PASSWORD=$(<"$WORK/mariadb/mariadb.password") \
    "$CLI" "${source_args[@]}" --target-kind MYSQL --target-server "127.0.0.1,$PORT" \
    --target-user tabrino --target-database lojamodelo
) || status=$?
echo "tabrino-cli exit status: $status"
# The sample's target refuses a few records on purpose, so 5 (finished, some
# records refused) is the demo's expected outcome; anything else is a failure.
case $status in
  0 | 5) demo_status=0 ;;
  *) demo_status=$status ;;
esac

step "the log: $WORK/run/Tabrino.ERR"
if [[ -f $WORK/run/Tabrino.ERR ]]; then
  tr -d '\r' <"$WORK/run/Tabrino.ERR"
fi

step "some converted rows in MariaDB"
mariadb --no-defaults --protocol=socket --socket="$WORK/mariadb/mariadb.sock" -uroot lojamodelo --table <<'SQL'
SELECT codigo, nome, cpfcnpj, nascimento, limite, ativo FROM CLIENTES WHERE codigo IN (1, 13, 26, 1234) ORDER BY codigo;
SELECT codigo, descricao, preco_venda, estoque, peso, ativo FROM PRODUTOS WHERE codigo BETWEEN 120 AND 124;
SELECT codigo, nome, saldo, abertura FROM BANCOS ORDER BY codigo;
SQL
exit "$demo_status"
