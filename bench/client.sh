#!/usr/bin/env bash
# Browser client figures in headless Chromium through the bridge and the simulated phone:
# input→pixel latency, decoded vs sent frames at 1600x900 60 fps, and page memory with 5 windows.
# CALVORINTH_BENCH_MINUTES sets how long the 5 windows stay open (default 1; the issue asks about 10).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
exec node "$ROOT/bench/client.js"
