#!/usr/bin/env bash
# Stops the TDS test server started by tds-start.sh DIR, by the pid in
# DIR/tds.pid, and waits for it to exit.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
DIR=$(cd "$1" 2>/dev/null && pwd) || { echo "tds-stop: no folder $1" >&2; exit 0; }
# shellcheck source=scripts/lib-stop.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib-stop.sh"
stop_by_pidfile tds "$DIR/tds.pid" "--data $DIR/tds-data"
