# Shared set-up of the launcher's Wine tests (sourced, not run): a fresh Wine prefix and an
# Xvfb display of their own, so the user profile (LOCALAPPDATA, USERPROFILE, HKCU) lies in a
# temporary folder; helpers to drive the launcher as a person would.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
MINGW=${CALVORINTH_MINGW_BUILD:-$ROOT/build/mingw}
# The Wine tests' build of the launcher (its message boxes can be recorded, record_boxes) and
# the shipped program, whose name says whether it is a development build.
EXE="$MINGW/launcher/Calvorinth-test.exe"
SHIPPED_EXE="$MINGW/launcher/$(cat "$MINGW/launcher/launcher-name.txt" 2>/dev/null || echo Calvorinth.exe)"
FAKE_ADB="$MINGW/launcher/adb.exe"
TRAY_CLICK="$MINGW/launcher/tray_click.exe"
OUTPUT="$MINGW/test-output/launcher"
NAME=$(basename "$0" .sh)

fail() { echo "$NAME: FAIL: $*" >&2; exit 1; }
note() { echo "$NAME: $*" >&2; }

for tool in wine wineboot wineserver Xvfb xdotool import curl cmp; do
  command -v "$tool" >/dev/null || fail "missing $tool (Debian: wine, xvfb, xdotool, imagemagick, curl)"
done
[ -f "$EXE" ] || fail "missing $EXE (build the mingw preset first)"
[ -f "$SHIPPED_EXE" ] || fail "missing $SHIPPED_EXE (build the mingw preset first)"

WORK=$(mktemp -d "$MINGW/$NAME.XXXXXX")
mkdir -p "$OUTPUT"
export WINEPREFIX="$WORK/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset CALVORINTH_TEST_BOX_LOG PHONE_ADB
XVFB_PID=""
cleanup() {
  wineserver -k >/dev/null 2>&1 || true  # every process of this prefix was started here
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# An X display of our own.
Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp 9>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 1 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
[ -s "$WORK/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$WORK/display")"

source "$ROOT/tests/scripts/wine-prefix.sh"
fresh_wine_prefix "$WINEPREFIX" || fail "could not make a Wine prefix"
USERDIR=$(ls -d "$WINEPREFIX"/drive_c/users/*/ | grep -v /Public/ | head -n 1)
STATE="${USERDIR}AppData/Local/Kovane"
VERSION="$STATE/versions/1.19-rc1"
BOXES="$WORK/boxes.txt"

winpath() { echo "Z:${1//\//\\}"; }

# Message boxes of the test build become lines "<flags> <text>" in $BOXES.
record_boxes() { export CALVORINTH_TEST_BOX_LOG; CALVORINTH_TEST_BOX_LOG=$(winpath "$BOXES"); }

healthy() { curl -s -m 1 http://127.0.0.1:8766/api/health 2>/dev/null | grep -q '"desktop":true'; }

# wait_for SECONDS command...: polls every 0.2 s.
wait_for() {
  local seconds=$1; shift
  local tries=$((seconds * 5))
  while [ "$tries" -gt 0 ]; do
    if "$@"; then return 0; fi
    sleep 0.2
    tries=$((tries - 1))
  done
  return 1
}

port_free() { ! curl -s -m 1 -o /dev/null http://127.0.0.1:8766/ 2>/dev/null; }
wait_for 60 port_free || fail "port 8766 is busy (another bridge runs)"

# The notification area, once it shows an icon: Wine keeps the window after its last icon
# goes, unmapped, so a window that merely exists may not hold the launcher's icon yet.
tray_window() { mapped_window 'Wine System Tray'; }
mapped_window() {  # a mapped window with this exact name
  local id
  for id in $(xdotool search --name "^$1\$" 2>/dev/null); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'IsViewable' && { echo "$id"; return 0; }
  done
  return 1
}

# Opens the tray icon's menu with a right click and clicks entry N (1-4), as a person would:
# the menu is a new window tall enough for four entries (a tooltip is not). Should a click
# not open it (Wine may take the first click after the icon appears for a hover), the person
# clicks again.
tray_menu() {
  local entry=$1 tray x y before attempt opened=""
  tray=$(tray_window)
  [ -n "$tray" ] || fail "no notification area icon"
  eval "$(xdotool getwindowgeometry --shell "$tray")"
  x=$((X + 10)); y=$((Y + 10))
  for attempt in 1 2 3; do
    before=$(visible_windows)
    xdotool mousemove 640 400 sleep 0.2 mousemove "$x" "$y" sleep 0.2 click 3
    if wait_for 5 menu_opened "$before"; then opened=1; break; fi
    note "the tray menu did not open on click $attempt"
  done
  [ -n "$opened" ] || fail "the tray menu did not open"
  xdotool mousemove $((x + 60)) $((y + 11 + 16 * (entry - 1))) click 1
}
menu_opened() {  # a window that appeared since $1 and is tall enough for the menu
  local id
  for id in $(comm -13 <(printf '%s\n' "$1") <(visible_windows)); do
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)" || continue
    [ "${HEIGHT:-0}" -ge 60 ] && return 0
  done
  return 1
}
visible_windows() { xdotool search --onlyvisible --name '' 2>/dev/null | sort; }

screenshot() { import -window "$1" "$OUTPUT/$2.png"; note "screenshot $OUTPUT/$2.png"; }
