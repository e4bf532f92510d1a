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
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
REPO=$(pwd)

step() { printf '\n==== %s\n' "$*"; }

step "set-up"
bash scripts/setup.sh

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tabrino-demo.XXXXXX")
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  local rc=$?
  bash "$REPO/scripts/mariadb-stop.sh" "$WORK/mariadb" >/dev/null 2>&1 || true
  if [[ ${TABRINO_DEMO_KEEP:-} == 1 ]]; then
    rm -rf "$WORK/mariadb"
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
echo "cd $WORK/run"
echo "TABRINO_SOURCE_PASSWORD= TABRINO_TARGET_PASSWORD=(from $WORK/mariadb/mariadb.password) \\"
echo "  $CLI --source-kind FIREBIRD --source-server $WORK/source --source-user SYSDBA \\"
echo "     --source-database LOJAMODELO.FDB --target-kind MYSQL --target-server 127.0.0.1,$PORT \\"
echo "     --target-user tabrino --target-database lojamodelo"
echo
status=0
(
  cd "$WORK/run"
  TABRINO_SOURCE_PASSWORD='' TABRINO_TARGET_PASSWORD=$(<"$WORK/mariadb/mariadb.password") \
    "$CLI" --source-kind FIREBIRD --source-server "$WORK/source" --source-user SYSDBA \
    --source-database LOJAMODELO.FDB --target-kind MYSQL --target-server "127.0.0.1,$PORT" \
    --target-user tabrino --target-database lojamodelo
) || status=$?
echo "tabrino-cli exit status: $status"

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
exit "$status"
