#!/usr/bin/env bash
# The Windows child-process layer under Wine (hidden children, pipes, exit codes, kill).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
SMOKE="$ROOT/build/mingw/common/win_process_smoke.exe"
[ -f "$SMOKE" ] || { echo "missing $SMOKE (build the mingw preset first)" >&2; exit 1; }
export WINEPREFIX="$ROOT/build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -d "$WINEPREFIX" ] || wineboot --init >/dev/null 2>&1 || true
timeout 300 wine "$SMOKE"
