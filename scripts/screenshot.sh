#!/usr/bin/env bash
# Takes a picture of the program's window under a virtual X server with a
# window manager that honours the missing title-bar buttons (jwm).
#   scripts/screenshot.sh [BUILD_DIR] [OUTPUT_PNG]
# BUILD_DIR defaults to build/ (the executable is BUILD_DIR/app/tabrino),
# OUTPUT_PNG to docs/screenshot.png. Uses display :99 unless
# TABRINO_SCREENSHOT_DISPLAY names another number. Every process started
# here is stopped by its pid on the way out.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
REPO=$(pwd)
BUILD=${1:-$REPO/build}
OUT=${2:-$REPO/docs/screenshot.png}
NUM=${TABRINO_SCREENSHOT_DISPLAY:-99}
EXE=$BUILD/app/tabrino
TITLE='Conversão de Banco de Dados'

[[ -x $EXE ]] || { echo "screenshot: $EXE not built" >&2; exit 1; }
for tool in Xvfb jwm import xdotool; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
if [[ -e /tmp/.X$NUM-lock || -e /tmp/.X11-unix/X$NUM ]]; then
  echo "screenshot: display :$NUM is in use; set TABRINO_SCREENSHOT_DISPLAY" >&2
  exit 1
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tabrino-shot.XXXXXX")
pids=()
cleanup() {
  local rc=$? i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$WORK"
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A task bar at the bottom shows the program's title as the task bar does.
cat >"$WORK/jwmrc" <<'JWM'
<?xml version="1.0"?>
<JWM>
  <Tray x="0" y="-1" height="26" autohide="off">
    <TaskList maxwidth="260"/>
  </Tray>
  <WindowStyle>
    <Font>Liberation Sans-9:bold</Font>
    <Width>4</Width>
    <Height>22</Height>
    <Active><Foreground>white</Foreground><Background>#0a246a</Background></Active>
    <Inactive><Foreground>#d4d0c8</Foreground><Background>#808080</Background></Inactive>
  </WindowStyle>
  <TrayStyle><Font>Liberation Sans-9</Font></TrayStyle>
  <Desktops width="1" height="1"><Background type="solid">#3a6ea5</Background></Desktops>
</JWM>
JWM

export DISPLAY=:$NUM
Xvfb ":$NUM" -screen 0 800x600x24 -nolisten tcp -nolisten unix -listen local >"$WORK/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.1
done
xdotool getdisplaygeometry >/dev/null 2>&1 || { echo "screenshot: Xvfb did not start" >&2; cat "$WORK/xvfb.log" >&2; exit 1; }

jwm -f "$WORK/jwmrc" >"$WORK/jwm.log" 2>&1 &
pids+=($!)
sleep 1

# A configuration folder of its own: no installed password shows up in the
# picture, not even as a count of dots.
mkdir -p "$WORK/config"
XDG_CONFIG_HOME=$WORK/config QT_QPA_PLATFORM=xcb "$EXE" >"$WORK/tabrino.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  xdotool search --name "^$TITLE\$" >/dev/null 2>&1 && break
  sleep 0.1
done
if ! xdotool search --name "^$TITLE\$" >/dev/null 2>&1; then
  echo "screenshot: the window did not appear" >&2
  cat "$WORK/tabrino.log" >&2
  exit 1
fi
sleep 1.5

mkdir -p "$(dirname "$OUT")"
import -window root "$OUT"
echo "screenshot: $OUT"
