#!/usr/bin/env bash
# Checks that the code keeps its layers: app/cli -> conversion -> dataaccess,
# a backend's headers private to the data layer, no Qt below app/, and no
# widget name outside app/. Prints every offending line; exits 1 on any.
#   bash scripts/check-layers.sh [REPO]
set -uo pipefail
cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}"

failed=0
# offend DESCRIPTION PATTERN FOLDER...
offend() {
  local what=$1 pattern=$2 hits
  shift 2
  hits=$(grep -rnE --include='*.cpp' --include='*.h' "$pattern" "$@" 2>/dev/null)
  if [[ -n $hits ]]; then
    printf 'check-layers: %s\n%s\n' "$what" "$hits"
    failed=1
  fi
}

offend "the data layer includes a layer above it" \
  '#include\s*"(conversion|app|cli)/' dataaccess
offend "the engine includes a front" '#include\s*"(app|cli)/' conversion
offend "Qt below app/" '#include\s*<Q' conversion dataaccess cli
offend "a backend's header used outside the data layer" \
  '#include\s*"dataaccess/(odbc|firebird)/' conversion app cli bench tests/conversion tests/app tests/cli
offend "a driver's API used by the engine or a front" '#include\s*<(sql|sqlext|ibase)\.h>' conversion app cli
offend "a widget's name outside app/" \
  '\b(Edit[1-8]|ComboBox[12]|Gauge[12]|Button[12](Click)?|Label[1-9]|Label1[0-2]|ListBox1|GroupBox[12])\b' \
  conversion cli dataaccess bench

if ((failed)); then exit 1; fi
echo "check-layers: layers kept"
