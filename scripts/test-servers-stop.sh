#!/usr/bin/env bash
# Stops the servers started by test-servers-start.sh DIR (each by its pid).
set -uo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
rc=0
bash "$HERE/tds-stop.sh" "$1" || rc=1
bash "$HERE/firebird-stop.sh" "$1" || rc=1
bash "$HERE/mariadb-stop.sh" "$1" || rc=1
exit $rc
