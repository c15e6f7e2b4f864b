#!/usr/bin/env bash
# Bridge figures: cold start to the first healthy /api/health, idle resident memory, and
# requests per second over keep-alive with the bridge pinned to one core.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
APP="$ROOT/build/native/app"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

mkdir -p "$WORK/app/platform-tools" "$WORK/app/vendor" "$WORK/state"
cp "$APP/bridge" "$WORK/app/"
cp "$APP/index.html" "$WORK/app/" 2>/dev/null || true
printf '#!/bin/sh\necho device\n' > "$WORK/app/platform-tools/adb"; chmod +x "$WORK/app/platform-tools/adb"
printf 'stand-in\n' > "$WORK/app/vendor/scrcpy-server-v5.0.1"

python3 - "$WORK" <<'PY'
import http.client, json, os, statistics, subprocess, sys, time
work = sys.argv[1]
env = dict(os.environ, KOVANE_DESKTOP="1", KOVANE_STATE_DIR=f"{work}/state", KOVANE_NO_BROWSER="1")

def healthy():
    try:
        c = http.client.HTTPConnection("127.0.0.1", 8766, timeout=1)
        c.request("GET", "/api/health", headers={"Host": "127.0.0.1:8766"})
        return c.getresponse().status == 200
    except OSError:
        return False

starts = []
for _ in range(10):
    t0 = time.perf_counter()
    p = subprocess.Popen([f"{work}/app/bridge"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not healthy():
        time.sleep(0.0005)
    starts.append((time.perf_counter() - t0) * 1000)
    p.terminate(); p.wait()
print(f"cold start to healthy /api/health: median {statistics.median(starts):.1f} ms, "
      f"min {min(starts):.1f} ms, max {max(starts):.1f} ms (10 starts; target <= 50 ms)")

p = subprocess.Popen(["taskset", "-c", "0", f"{work}/app/bridge"], env=env,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
while not healthy():
    time.sleep(0.01)
time.sleep(2)
rss = [l for l in open(f"/proc/{p.pid}/status") if l.startswith("VmRSS")][0].split()[1]
print(f"idle resident memory: {int(rss) / 1024:.1f} MB (target <= 10 MB)")
token = json.load(open(f"{work}/state/runtime.json"))["token"]
open(f"{work}/token", "w").write(token)
open(f"{work}/pid", "w").write(str(p.pid))
PY

token=$(cat "$WORK/token")
pid=$(cat "$WORK/pid")
if command -v wrk >/dev/null; then
  echo "requests per second, bridge on one core, wrk on the other (2 connections, 10 s):"
  printf '  /api/health: '
  taskset -c 1 wrk -t1 -c2 -d10s http://127.0.0.1:8766/api/health | awk '/Requests\/sec/ {print $2}'
  printf '  /api/diagnostics (token): '
  taskset -c 1 wrk -t1 -c2 -d10s -H "X-Session: $token" http://127.0.0.1:8766/api/diagnostics | awk '/Requests\/sec/ {print $2}'
else
  echo "wrk is not installed: requests per second skipped"
fi
kill "$pid"
