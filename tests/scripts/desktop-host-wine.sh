#!/usr/bin/env bash
# The Windows desktop host under Wine on an Xvfb screen of 1920×1080: the port line, the
# request checks, a JPEG frame scaled to 1600×900, a click and a character that reach a window,
# the exit codes, and the end of the host when the process it watches ends.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
MINGW=${CALVORINTH_MINGW_BUILD:-$ROOT/build/mingw}
HOST_EXE="$MINGW/app/desktop-host.exe"
RECORDER="$MINGW/desktop-host/click_recorder.exe"
NAME=$(basename "$0" .sh)
fail() { echo "$NAME: FAIL: $*" >&2; exit 1; }
note() { echo "$NAME: $*" >&2; }

for tool in wine wineboot wineserver Xvfb curl ffprobe python3; do
  command -v "$tool" >/dev/null || fail "missing $tool (Debian: wine, xvfb, curl, ffmpeg, python3)"
done
[ -f "$HOST_EXE" ] || fail "missing $HOST_EXE (build the mingw preset first)"
[ -f "$RECORDER" ] || fail "missing $RECORDER (build the mingw preset first)"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/$NAME.XXXXXX")
export WINEPREFIX="$WORK/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
XVFB_PID=""
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

Xvfb -displayfd 9 -screen 0 1920x1080x24 -nolisten tcp 9>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 1 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
[ -s "$WORK/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$WORK/display")"
source "$ROOT/tests/scripts/wine-prefix.sh"
fresh_wine_prefix "$WINEPREFIX" || fail "could not make a Wine prefix"

TOKEN=abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG
wait_for() {  # file pattern seconds
  local i
  for i in $(seq 1 $(($3 * 10))); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

# A bad environment: exit code 2 and nothing on standard output.
for case in "short:${TOKEN:0:31}:42" "pid-zero:$TOKEN:0" "pid-text:$TOKEN:12ab" "pid-negative:$TOKEN:-5"; do
  IFS=: read -r label token pid <<<"$case"
  set +e
  CALVORINTH_DESKTOP_TOKEN="$token" CALVORINTH_BRIDGE_PID="$pid" timeout 60 wine "$HOST_EXE" >"$WORK/bad.out" 2>/dev/null
  status=$?
  set -e
  [ "$status" = 2 ] || fail "$label: exit code $status, expected 2"
  [ ! -s "$WORK/bad.out" ] || fail "$label: wrote to standard output: $(cat "$WORK/bad.out")"
done

# The window that records what reaches it; its process stands for the bridge.
timeout 180 wine "$RECORDER" >"$WORK/recorder.out" 2>/dev/null &
RECORDER_UNIX_PID=$!
wait_for "$WORK/recorder.out" '^pid ' 60 || fail "the click recorder did not start"
BRIDGE_PID=$(awk '/^pid /{print $2}' "$WORK/recorder.out" | tr -d '\r')

(CALVORINTH_DESKTOP_TOKEN=$TOKEN CALVORINTH_BRIDGE_PID=$BRIDGE_PID timeout 120 wine "$HOST_EXE" >"$WORK/host.out" 2>/dev/null
 echo $? >"$WORK/host.status") &
wait_for "$WORK/host.out" port 60 || fail "no port line"
LINE=$(head -c 100 "$WORK/host.out")
[[ "$LINE" =~ ^\{\"port\":([0-9]+)\}$'\n'?$ ]] || fail "port line is not {\"port\":N} and a line feed: $(od -c <<<"$LINE" | head -n 2)"
[ "$(wc -l <"$WORK/host.out")" = 1 ] && [ "$(tail -c 1 "$WORK/host.out" | od -An -c | tr -d ' ')" = '\n' ] \
  || fail "the port line must end in one line feed: $(od -c "$WORK/host.out" | head -n 2)"
PORT=${BASH_REMATCH[1]}
BASE="http://127.0.0.1:$PORT"

status_of() { curl -s -o "$WORK/body" -w '%{http_code}' "$@"; }
[ "$(status_of -H "Authorization: Bearer $TOKEN" "$BASE/health")" = 200 ] || fail "/health"
[ "$(cat "$WORK/body")" = '{"ready":true}' ] || fail "/health body: $(cat "$WORK/body")"
[ "$(status_of -H "Authorization: Bearer ${TOKEN%?}x" "$BASE/health")" = 403 ] || fail "wrong token accepted"
[ "$(status_of -H "Authorization: Bearer $TOKEN" -H 'Origin: http://127.0.0.1' "$BASE/health")" = 403 ] \
  || fail "a request with an Origin accepted"
[ "$(status_of -H "Authorization: Bearer $TOKEN" -H "Host: localhost:$PORT" "$BASE/health")" = 403 ] \
  || fail "a localhost Host accepted"

# The frame: a JPEG of the 1920×1080 screen scaled to 1600×900.
[ "$(status_of -H "Authorization: $TOKEN" "$BASE/frame")" = 200 ] || fail "/frame: $(cat "$WORK/body")"
SIZE=$(ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 "$WORK/body") \
  || fail "the frame does not decode"
[ "$SIZE" = "mjpeg,1600,900" ] || fail "frame: $SIZE, expected mjpeg,1600,900"

# A click at a quarter of the width and half the height, and a character, reach the window.
post_input() { status_of -X POST -H "Authorization: Bearer $TOKEN" --data-binary "$1" "$BASE/input"; }
[ "$(post_input '{"action":"click","x":0.25,"y":0.5}')" = 204 ] || fail "click: $(cat "$WORK/body")"
[ "$(post_input '{"action":"text","text":"é"}')" = 204 ] || fail "text: $(cat "$WORK/body")"
[ "$(post_input '{"action":"key","key":"Enter"}')" = 400 ] || fail "a key name in the wrong case accepted"
wait_for "$WORK/recorder.out" '^char 00e9' 10 || fail "no character reached the window: $(cat "$WORK/recorder.out")"
python3 - "$WORK/recorder.out" <<'PY' || fail "the click did not reach the window at (480, 540): $(cat "$WORK/recorder.out")"
import sys
lines = [l.split() for l in open(sys.argv[1]).read().replace('\r', '').splitlines()]
clicks = [(l[0], int(l[1]), int(l[2])) for l in lines if l[0] in ('down', 'up')]
assert [c[0] for c in clicks] == ['down', 'up'], clicks
assert all(abs(x - 480) <= 1 and abs(y - 540) <= 1 for _, x, y in clicks), clicks
PY

# The watched process ends: the host stops on its own within about a second, with code 0.
kill "$RECORDER_UNIX_PID" 2>/dev/null || true
wineserver -w >/dev/null 2>&1 &
for _ in $(seq 1 50); do [ -s "$WORK/host.status" ] && break; sleep 0.1; done
[ -s "$WORK/host.status" ] || fail "the host still runs 5 s after the process it watches ended"
[ "$(cat "$WORK/host.status")" = 0 ] || fail "host exit code $(cat "$WORK/host.status"), expected 0"
note "ok"
