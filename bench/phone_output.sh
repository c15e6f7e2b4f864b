#!/usr/bin/env bash
# Reading a phone's oversized `pm path` answer (see bridge/bench/phone_output_bench.cpp).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exec "$ROOT/build/native/bridge/bridge_phone_output_bench"
