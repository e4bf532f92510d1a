#!/usr/bin/env bash
# The program's main job against local databases. Not there yet: a later
# change fills this in. For now it sets the machine up and says so.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
echo "demo: not implemented yet; a later change completes it." >&2
exit 1
