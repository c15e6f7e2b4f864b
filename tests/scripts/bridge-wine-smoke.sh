#!/usr/bin/env bash
# The Windows bridge under Wine: starts in launcher mode with a stand-in ADB file, answers
# /api/health, stops on /api/desktop-stop with exit status 0 and removes runtime.json.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
APP="$ROOT/build/mingw/app"
WORK=$(mktemp -d "$ROOT/build/wine-smoke.XXXXXX")
export WINEPREFIX="$WORK/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  [ -n "${BRIDGE_PID:-}" ] && kill "$BRIDGE_PID" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() { echo "bridge-wine-smoke: $*" >&2; exit 1; }

[ -f "$APP/bridge.exe" ] || fail "missing $APP/bridge.exe (build the mingw preset first)"
source "$ROOT/tests/scripts/wine-prefix.sh"
fresh_wine_prefix "$WINEPREFIX" || fail "could not make a Wine prefix"

cp -r "$APP" "$WORK/app"
mkdir -p "$WORK/app/platform-tools" "$WORK/state"
printf 'stand-in\n' > "$WORK/app/platform-tools/adb.exe"
STATE_WIN=$(winepath -w "$WORK/state")

http() {  # method path [token] -> prints "status body"
  python3 - "$@" <<'PY'
import http.client, sys
method, path = sys.argv[1], sys.argv[2]
headers = {"Host": "127.0.0.1:8766"}
if len(sys.argv) > 3: headers["X-Session"] = sys.argv[3]
try:
    c = http.client.HTTPConnection("127.0.0.1", 8766, timeout=5)
    c.request(method, path, body=b"" if method == "POST" else None, headers=headers)
    r = c.getresponse()
    print(r.status, r.read().decode())
except Exception as e:
    print(0, e)
PY
}

(cd "$WORK/app" && KOVANE_DESKTOP=1 KOVANE_STATE_DIR="$STATE_WIN" KOVANE_NO_BROWSER=1 \
  exec wine bridge.exe > "$WORK/stdout.txt" 2> "$WORK/stderr.txt") &
BRIDGE_PID=$!

healthy=""
for _ in $(seq 1 600); do
  reply=$(http GET /api/health)
  if [ "${reply%% *}" = 200 ]; then healthy=$reply; break; fi
  kill -0 "$BRIDGE_PID" 2>/dev/null || { cat "$WORK/stdout.txt" "$WORK/stderr.txt" >&2; fail "bridge.exe ended before it was healthy"; }
  sleep 0.1
done
[ -n "$healthy" ] || fail "no healthy /api/health within 60 s"
[ "$healthy" = '200 {"app":"Calvorinth","version":"1.19-rc1","desktop":true}' ] || fail "unexpected health reply: $healthy"
grep -q 'Buka http://127.0.0.1:8766' "$WORK/stdout.txt" || fail "start-up line missing"

[ -f "$WORK/state/runtime.json" ] || fail "runtime.json not written"
token=$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert list(d)==["pid","token","version"], d; print(d["token"])' "$WORK/state/runtime.json")

reply=$(http POST /api/desktop-stop "$token")
[ "$reply" = '200 {"stopping":true}' ] || fail "unexpected stop reply: $reply"
status=0
for _ in $(seq 1 300); do
  kill -0 "$BRIDGE_PID" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$BRIDGE_PID" 2>/dev/null && fail "bridge.exe still running 30 s after desktop-stop"
wait "$BRIDGE_PID" || status=$?
BRIDGE_PID=""
[ "$status" = 0 ] || fail "exit status $status"
[ ! -e "$WORK/state/runtime.json" ] || fail "runtime.json left behind"
echo "bridge-wine-smoke: ok"
