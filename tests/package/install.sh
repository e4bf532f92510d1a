#!/usr/bin/env bash
# Installs the .deb that deb.sh built into a fresh root and uses it from
# there: the maintainer scripts' ODBC registration, `tabrino-cli --help`, the
# man page, the menu entry, a real conversion from a Firebird file into the
# test MariaDB, then removal and purge.
#   install.sh DEB_DIR WITH_WINDOW(0|1)
#
# Why dpkg --root and not dpkg -x: --root installs the package as dpkg does
# (its file list, its maintainer scripts, its Depends field checked) into a
# dpkg database of its own under the root, where dpkg -x would only unpack.
# The fresh root holds no system, so the maintainer scripts run outside it
# (--force-script-chrootless; dpkg passes the root in DPKG_ROOT and the
# scripts write the root's own odbcinst.ini), and its database starts with
# copies of this machine's records of the packages the .deb depends on, so
# dpkg checks the declared dependencies against what Debian installed here
# without --force-depends. The machine's own dpkg database is only read, and
# dpkg's log goes to the root too. The installed programs then run with the
# machine's libraries and drivers and the root's ODBC registry (ODBCSYSINI).
set -euo pipefail

deb_dir=$1 window=$2

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
expect_in() {
  [[ $1 == *"$2"* ]] || fail "$3: \"$2\" missing from: $1"
}
for v in TABRINO_TEST_DIR TABRINO_TEST_MYSQL_HOST TABRINO_TEST_MYSQL_PORT TABRINO_TEST_MYSQL_USER \
  TABRINO_TEST_MYSQL_PASSWORD TABRINO_TEST_MYSQL_SOCKET FIREBIRD FIREBIRD_LOCK; do
  [[ -n ${!v:-} ]] || fail "$v is not set: start the test servers (scripts/test-servers-start.sh DIR) and source DIR/env.sh"
done

debs=("$deb_dir"/tabrino_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one .deb in $deb_dir (the package.deb test builds it)"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

work=$(mktemp -d "$TABRINO_TEST_DIR/package-XXXXXX")
db=
mysql_root() {
  mariadb --no-defaults --protocol=socket --socket="$TABRINO_TEST_MYSQL_SOCKET" -uroot --batch --skip-column-names "$@"
}
cleanup() {
  if [[ -n $db ]]; then
    mysql_root -e "DROP DATABASE IF EXISTS \`$db\`;
      REVOKE ALL PRIVILEGES ON \`$db\`.* FROM '$TABRINO_TEST_MYSQL_USER'@'127.0.0.1', '$TABRINO_TEST_MYSQL_USER'@'localhost'" ||
      true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

root=$work/root
admin=$root/var/lib/dpkg
dpkg_root() {
  # --force-not-root: a developer who is not root can run this test too.
  dpkg --root="$root" --log="$root/var/log/dpkg.log" --force-script-chrootless --force-not-root "$@" \
    >>"$work/dpkg.out" 2>&1 ||
    { cat "$work/dpkg.out" >&2; fail "dpkg $*"; }
}
status_in_root() {
  dpkg-query --admindir="$admin" -W -f='${Status} ${Version}' tabrino 2>/dev/null || true
}
host_status=$(dpkg-query -W -f='${Status} ${Version}' tabrino 2>/dev/null || true)
host_log_lines=$(grep -c tabrino /var/log/dpkg.log 2>/dev/null || true)

echo "== a fresh root with this machine's records of the dependencies"
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers" "$root/var/log" "$root/etc"
: >"$admin/status"
IFS=',' read -ra groups <<<"$(dpkg-deb -f "$deb" Depends)"
for group in "${groups[@]}"; do
  group=${group# }
  found=
  IFS='|' read -ra alternatives <<<"$group"
  for a in "${alternatives[@]}"; do
    name=$(sed -E 's/^[[:space:]]*([^[:space:](:]+).*/\1/' <<<"$a")
    record=$(dpkg-query -s "$name" 2>/dev/null) || continue
    grep -qx 'Status: install ok installed' <<<"$record" || continue
    printf '%s\n\n' "$record" >>"$admin/status"
    # Its file list too, so dpkg knows which files it owns.
    for list in "/var/lib/dpkg/info/$name.list" "/var/lib/dpkg/info/$name":*.list; do
      if [[ -f $list ]]; then cp "$list" "$admin/info/"; fi
    done
    found=1
    break
  done
  [[ -n $found ]] || fail "nothing installed here satisfies the dependency \"$group\" (scripts/setup.sh installs it)"
done
# The administrator already has a driver of their own under one of the names.
printf '[SQL Server]\nDescription=The administrator'"'"'s\nDriver=/opt/outro/libsqlsrv.so\nUsageCount=1\n' \
  >"$root/etc/odbcinst.ini"
admin_section=$(cat "$root/etc/odbcinst.ini")

echo "== dpkg --root -i"
dpkg_root -i "$deb"
[[ $(status_in_root) == "install ok installed $version" ]] || fail "status in the root: $(status_in_root)"
layout=(usr/bin/tabrino-cli usr/share/man/man1/tabrino-cli.1.gz)
if ((window)); then
  layout+=(usr/bin/tabrino usr/share/applications/tabrino.desktop
    usr/share/icons/hicolor/scalable/apps/tabrino.svg usr/share/icons/hicolor/48x48/apps/tabrino.png)
fi
for f in "${layout[@]}"; do
  [[ -f $root/$f ]] || fail "not installed: /$f"
done

echo "== the ODBC registration"
export ODBCSYSINI=$root/etc
section() { odbcinst -q -d -n "$1" 2>/dev/null; }
maria=$(section "MySQL ODBC 5.1 Driver") || fail "\"MySQL ODBC 5.1 Driver\" not registered: $(cat "$root/etc/odbcinst.ini")"
expect_in "$maria" "Driver=/usr/lib/$multiarch/odbc/libmaodbc.so" "MySQL ODBC 5.1 Driver"
[[ -f /usr/lib/$multiarch/odbc/libmaodbc.so ]] || fail "the registered driver is not where odbc-mariadb puts it"
expect_in "$(cat "$root/etc/odbcinst.ini")" "$admin_section" "the administrator's own \"SQL Server\" section"
[[ $(grep -c '^\[SQL Server\]$' "$root/etc/odbcinst.ini") -eq 1 ]] || fail "\"SQL Server\" registered twice"
[[ $(cat "$root/var/lib/tabrino/odbc-drivers") == "MySQL ODBC 5.1 Driver" ]] ||
  fail "names recorded as the package's own: $(cat "$root/var/lib/tabrino/odbc-drivers")"
registry=$(cat "$root/etc/odbcinst.ini")

echo "== the same version again: nothing changes"
dpkg_root -i "$deb"
[[ $(cat "$root/etc/odbcinst.ini") == "$registry" ]] ||
  fail "reinstalling changed odbcinst.ini: $(cat "$root/etc/odbcinst.ini")"
[[ $(cat "$root/var/lib/tabrino/odbc-drivers") == "MySQL ODBC 5.1 Driver" ]] || fail "the record changed on reinstall"

# Runs an installed program as a user of the package would: a clean
# environment with the test servers' Firebird root and the root's ODBC
# registry; with --password, also the passwords (the target's from the test
# servers, through the environment as the README advises).
pw=$TABRINO_TEST_MYSQL_PASSWORD
odbc_registry=$root/etc
installed() {
  local with_password=0
  if [[ $1 == --password ]]; then
    with_password=1
    shift
  fi
  (
    keep=' PATH LANG LC_ALL FIREBIRD FIREBIRD_LOCK ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS '
    for v in $(compgen -e); do
      [[ $keep == *" $v "* ]] || unset "$v" 2>/dev/null || true
    done
    export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config ODBCSYSINI=$odbc_registry
    if ((with_password)); then
      export TABRINO_SOURCE_PASSWORD='' TABRINO_TARGET_PASSWORD=$pw
    fi
    exec "$@"
  )
}
mkdir -p "$work/home" "$work/run"

echo "== the installed programs find their libraries"
programs=(usr/bin/tabrino-cli)
if ((window)); then programs+=(usr/bin/tabrino); fi
for p in "${programs[@]}"; do
  ! ldd "$root/$p" | grep 'not found' || fail "/$p: libraries not found"
done

echo "== tabrino-cli --help"
rc=0
installed "$root/usr/bin/tabrino-cli" --help >"$work/help.out" 2>"$work/help.err" || rc=$?
[[ $rc -eq 0 ]] || fail "--help exited with $rc: $(cat "$work/help.err")"
[[ ! -s $work/help.err ]] || fail "--help wrote to standard error: $(cat "$work/help.err")"
for o in tabrino-cli --source-kind --target-database --target-password-file TABRINO_TARGET_PASSWORD; do
  expect_in "$(cat "$work/help.out")" "$o" "--help"
done

echo "== the man page"
rc=0
LANG=C.UTF-8 MANWIDTH=80 MANPAGER=cat PAGER=cat man --warnings -l "$root/usr/share/man/man1/tabrino-cli.1.gz" \
  >"$work/man.out" 2>"$work/man.err" || rc=$?
[[ $rc -eq 0 && ! -s $work/man.err ]] || fail "man (status $rc) warned: $(cat "$work/man.err")"
man_text=$(cat "$work/man.out")
for s in "TABRINO-CLI(1)" SYNOPSIS OPTIONS PASSWORDS "EXIT STATUS" FILES EXAMPLES --target-password-file \
  TABRINO_TARGET_PASSWORD Tabrino.ERR "Tabrino $version"; do
  expect_in "$man_text" "$s" "the man page"
done

if ((window)); then
  echo "== the menu entry and the icon"
  desktop=$root/usr/share/applications/tabrino.desktop
  out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
  [[ -z $out ]] || fail "desktop-file-validate: $out"
  for l in "Name=Conversão de Banco de Dados" "Exec=tabrino" "Icon=tabrino" "Terminal=false"; do
    grep -qxF "$l" "$desktop" || fail "tabrino.desktop lacks $l"
  done
  grep -qx 'Categories=.*Database;.*' "$desktop" || fail "tabrino.desktop: $(grep Categories "$desktop")"
  file "$root/usr/share/icons/hicolor/48x48/apps/tabrino.png" | grep -q 'PNG image data, 48 x 48' ||
    fail "the 48x48 icon: $(file "$root/usr/share/icons/hicolor/48x48/apps/tabrino.png")"
  grep -q '<svg ' "$root/usr/share/icons/hicolor/scalable/apps/tabrino.svg" || fail "tabrino.svg is not an SVG"
fi

echo "== a conversion with the installed tabrino-cli"
# The source: one table of the list in a Firebird file (embedded engine).
# Record 3 repeats a key, so the target refuses it.
cat >"$work/fonte.sql" <<SQL
SET NAMES UTF8;
CREATE DATABASE '$work/LOJA.FDB' USER 'SYSDBA' DEFAULT CHARACTER SET WIN1252;
CREATE TABLE BANCOS (CODIGO INTEGER NOT NULL, NOME VARCHAR(40), SALDO NUMERIC(15,2), ABERTURA DATE, ATIVO BOOLEAN);
INSERT INTO BANCOS VALUES (1, '  Banco Conceição  ', 1234.50, '1980-05-17', TRUE);
INSERT INTO BANCOS VALUES (2, 'Caixa Econômica €', NULL, NULL, NULL);
INSERT INTO BANCOS VALUES (2, 'Repetido', 10, '2000-01-01', FALSE);
INSERT INTO BANCOS VALUES (4, 'Itaú', -0.01, '1899-12-30', FALSE);
COMMIT;
SQL
isql-fb -q -b -i "$work/fonte.sql" >"$work/isql.out" 2>&1 || { cat "$work/isql.out" >&2; fail "isql-fb"; }

# The target: a database of this test's own, with a row the run must delete.
db=tabrino_pkg_$$_$RANDOM
user=$TABRINO_TEST_MYSQL_USER
mysql_root <<SQL
CREATE DATABASE \`$db\` CHARACTER SET utf8mb4;
GRANT ALL PRIVILEGES ON \`$db\`.* TO '$user'@'127.0.0.1';
GRANT ALL PRIVILEGES ON \`$db\`.* TO '$user'@'localhost';
CREATE TABLE \`$db\`.BANCOS (codigo INT NOT NULL PRIMARY KEY, nome VARCHAR(40), saldo DECIMAL(15,2),
  abertura DATE, ativo CHAR(1)) ENGINE=InnoDB;
INSERT INTO \`$db\`.BANCOS VALUES (99, 'linha antiga', 0, NULL, 'N');
SQL

convert() {
  local rc=0
  (cd "$work/run" && installed --password "$root/usr/bin/tabrino-cli" \
    --source-kind FIREBIRD --source-server "$work" --source-user SYSDBA --source-database LOJA.FDB \
    --target-kind MYSQL --target-server "$TABRINO_TEST_MYSQL_HOST,$TABRINO_TEST_MYSQL_PORT" \
    --target-user "$user" --target-database "$db" "$@" </dev/null >"$work/run.out" 2>"$work/run.err") || rc=$?
  return $rc
}
# Without the package's registration the driver name means nothing: the run
# below stands on what the maintainer script registered.
odbc_registry=$work/no-registry
mkdir -p "$odbc_registry"
rc=0
convert || rc=$?
[[ $rc -eq 3 ]] || fail "with an empty ODBC registry the conversion exited with $rc, not 3: $(cat "$work/run.err")"
odbc_registry=$root/etc

echo "== tabrino-cli --check with the installed package"
# The pair's columns all take their values as they are (the repeated key is
# the target's to refuse): nothing to lose, and nothing touched.
rc=0
convert --check --tables BANCOS || rc=$?
[[ $rc -eq 0 ]] || fail "--check exited with $rc, not 0: $(cat "$work/run.err") $(cat "$work/run.out")"
expect_in "$(cat "$work/run.out")" "Nenhuma perda prevista." "--check's output"
[[ ! -e $work/run/Tabrino.ERR ]] || fail "--check wrote a log"
[[ $(mysql_root -e "SELECT COUNT(*) FROM \`$db\`.BANCOS WHERE codigo = 99") == 1 ]] || fail "--check changed the target"

rc=0
convert || rc=$?
# Record 3 is refused: the run reaches its end with a loss, status 5.
[[ $rc -eq 5 ]] || fail "the conversion exited with $rc, not 5: $(cat "$work/run.err")"
# The closing box's text; the rest of the output is the command line's own
# tests' business.
expect_in "$(cat "$work/run.err")" "FIM DA CONVERSÃO." "standard error"

log=$work/run/Tabrino.ERR
[[ -f $log ]] || fail "no Tabrino.ERR in the working directory"
mapfile -t lines < <(sed 's/\r$//' "$log")
[[ ${#lines[@]} -eq 8 ]] || fail "Tabrino.ERR has ${#lines[@]} lines: $(cat "$log")"
[[ ${lines[0]} =~ ^Hora\ inicial:[0-9]{2}:[0-9]{2}:[0-9]{2}$ ]] || fail "log line 1: ${lines[0]}"
[[ ${lines[2]} =~ ^Tabela:\ BANCOS\ -\ Reg\.\ 3\ \[.*Duplicate\ entry\ \'2\'.*\]$ ]] || fail "log line 3: ${lines[2]}"
[[ ${lines[4]} == "Tabela: BANCOS - Total Registros: 4 - Importados: 4" ]] || fail "log line 5: ${lines[4]}"
[[ ${lines[6]} =~ ^Hora\ final\.\.:[0-9]{2}:[0-9]{2}:[0-9]{2}$ ]] || fail "log line 7: ${lines[6]}"
for i in 1 3 5 7; do
  [[ -z ${lines[i]} ]] || fail "log line $((i + 1)) is not empty: ${lines[i]}"
done
[[ $(grep -c $'\r$' "$log") -eq 8 ]] || fail "Tabrino.ERR lines do not end in CR LF"

rows=$(mysql_root -e "SELECT CONCAT_WS('|', codigo, IFNULL(nome, 'NULL'), IFNULL(saldo, 'NULL'),
  IFNULL(abertura, 'NULL'), IFNULL(ativo, 'NULL')) FROM \`$db\`.BANCOS ORDER BY codigo")
expected='1|Banco Conceição|1234.50|1980-05-17|S
2|Caixa Econômica €|NULL|NULL|N
4|Itaú|-0.01|NULL|N'
[[ $rows == "$expected" ]] || fail "the target's rows:
$rows
expected:
$expected"
for f in "$work/run.out" "$work/run.err" "$log"; do
  ! grep -qF -- "$pw" "$f" || fail "the password shows in $f"
done

echo "== dpkg --root -r keeps the registration, -P takes back the package's own"
dpkg_root -r tabrino
[[ ! -e $root/usr/bin/tabrino-cli ]] || fail "tabrino-cli left after removal"
[[ $(cat "$root/etc/odbcinst.ini") == "$registry" ]] || fail "removal changed odbcinst.ini"
dpkg_root -P tabrino
section "MySQL ODBC 5.1 Driver" >/dev/null && fail "purge left \"MySQL ODBC 5.1 Driver\": $(cat "$root/etc/odbcinst.ini")"
expect_in "$(cat "$root/etc/odbcinst.ini")" "$admin_section" "odbcinst.ini after purge"
[[ ! -e $root/var/lib/tabrino ]] || fail "purge left /var/lib/tabrino"
[[ -z $(status_in_root) || $(status_in_root) == "unknown ok not-installed"* ]] ||
  fail "status after purge: $(status_in_root)"

! grep -i 'warning\|error' "$work/dpkg.out" || fail "dpkg warned"

echo "== this machine's dpkg untouched"
[[ $(dpkg-query -W -f='${Status} ${Version}' tabrino 2>/dev/null || true) == "$host_status" ]] ||
  fail "the machine's dpkg database changed for tabrino"
[[ $(grep -c tabrino /var/log/dpkg.log 2>/dev/null || true) == "$host_log_lines" ]] ||
  fail "dpkg wrote to the machine's /var/log/dpkg.log"

echo "PASS: $deb installed, run, removed and purged in $root"
