#!/usr/bin/env bash
# Installs everything Tabrino needs from Debian's packages and registers the
# ODBC drivers under the names the program's connection strings use.
# Safe to run again: apt is skipped when every package is already installed,
# and the driver sections are replaced, not duplicated.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git clang-format
  unixodbc unixodbc-dev odbc-mariadb tdsodbc libsqliteodbc sqlite3 python3
  mariadb-server mariadb-client
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev libgl-dev
  firebird3.0-server firebird3.0-utils firebird-dev
  libgtest-dev libgmock-dev googletest
  libcli11-dev nlohmann-json3-dev  # tabrino-cli's options and report (header-only)
  xvfb xauth jwm fonts-liberation x11-apps imagemagick xdotool
  dpkg-dev file man-db desktop-file-utils  # cpack -G DEB (dpkg-shlibdeps) and its test
)

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
  SUDO=(sudo)
fi

log() { printf 'setup: %s\n' "$*"; }

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  log "installing: ${missing[*]}"
  # firebird3.0-server asks for a SYSDBA password through debconf. Answer it
  # up front with a throw-away value: the project's servers use their own
  # security database, never the distribution's.
  throwaway=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 16)
  printf '%s\n' \
    "firebird3.0-server shared/firebird/sysdba_password/first_install password $throwaway" \
    "firebird3.0-server shared/firebird/sysdba_password/new_password password $throwaway" |
    "${SUDO[@]}" debconf-set-selections
  unset throwaway
  # Keep package scripts from starting the distribution's own services
  # (its MariaDB on 3306, its Firebird on 3050): the project runs private ones.
  policy_added=0
  if [[ ! -e /usr/sbin/policy-rc.d ]]; then
    printf '#!/bin/sh\nexit 101\n' | "${SUDO[@]}" tee /usr/sbin/policy-rc.d >/dev/null
    "${SUDO[@]}" chmod 755 /usr/sbin/policy-rc.d
    policy_added=1
  fi
  cleanup_policy() {
    if ((policy_added)); then "${SUDO[@]}" rm -f /usr/sbin/policy-rc.d; fi
  }
  trap cleanup_policy EXIT
  "${SUDO[@]}" apt-get update
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
  cleanup_policy
  policy_added=0
  trap - EXIT
else
  log "all packages already installed"
fi

# The distribution's Firebird service, if something started it, would hold
# port 3050 and lock files; the project's server runs on its own.
if command -v systemctl >/dev/null 2>&1 && [[ -d /run/systemd/system ]]; then
  "${SUDO[@]}" systemctl disable --now firebird3.0.service >/dev/null 2>&1 || true
fi

# Register the ODBC drivers in the system's registry (odbcinst.ini), so an
# installed program finds them without extra environment.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -dumpmachine)
find_driver() {
  local name=$1 f
  for f in "/usr/lib/$multiarch/odbc/$name" "/usr/lib/odbc/$name"; do
    if [[ -f $f ]]; then printf '%s\n' "$f"; return 0; fi
  done
  f=$(find /usr/lib -name "$name" -type f 2>/dev/null | head -n 1)
  if [[ -n $f ]]; then printf '%s\n' "$f"; return 0; fi
  echo "setup: ODBC driver $name not found" >&2
  return 1
}
maodbc=$(find_driver libmaodbc.so)
tdsodbc=$(find_driver libtdsodbc.so)
sqliteodbc=$(find_driver libsqlite3odbc.so)

register_driver() {
  local name=$1 description=$2 driver=$3 setup=${4:-}
  local ini
  ini=$(mktemp)
  {
    printf '[%s]\n' "$name"
    printf 'Description=%s\n' "$description"
    printf 'Driver=%s\n' "$driver"
    if [[ -n $setup ]]; then printf 'Setup=%s\n' "$setup"; fi
  } >"$ini"
  # Installing over an existing section only bumps its usage count; remove
  # it completely first so repeated runs leave exactly one clean section.
  local tries=0
  while odbcinst -q -d -n "$name" >/dev/null 2>&1 && ((tries++ < 50)); do
    "${SUDO[@]}" odbcinst -u -d -n "$name" >/dev/null
  done
  "${SUDO[@]}" odbcinst -i -d -f "$ini" >/dev/null
  rm -f "$ini"
}
register_driver "MySQL ODBC 5.1 Driver" "MariaDB Connector/ODBC" "$maodbc"
register_driver "SQL Server" "FreeTDS" "$tdsodbc"
register_driver "SQLite3" "SQLite3 ODBC Driver" "$sqliteodbc" "$sqliteodbc"

for d in "MySQL ODBC 5.1 Driver" "SQL Server" "SQLite3"; do
  if ! odbcinst -q -d -n "$d" >/dev/null; then
    echo "setup: ODBC driver \"$d\" is not registered" >&2
    exit 1
  fi
done
log "ODBC drivers registered: MySQL ODBC 5.1 Driver, SQL Server, SQLite3"
