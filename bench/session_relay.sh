#!/usr/bin/env bash
# The bridge's relay figures against the simulated phone's replay mode: added latency per video
# packet, CPU per relayed megabit, throughput of one bridge thread, resident memory.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/native}
CALVORINTH_BUILD_DIR="$BUILD" exec "$BUILD/bridge/bridge_relay_bench"
