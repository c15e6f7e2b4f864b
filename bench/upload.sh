#!/usr/bin/env bash
# The bridge's memory while a 500 MiB APK upload streams through it (see upload.js).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exec node "$ROOT/bench/upload.js"
