#!/usr/bin/env bash
# The Windows child-process layer under Wine (hidden children, pipes, exit codes, kill).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
SMOKE="$ROOT/build/mingw/common/win_process_smoke.exe"
[ -f "$SMOKE" ] || { echo "missing $SMOKE (build the mingw preset first)" >&2; exit 1; }
WORK=$(mktemp -d "${TMPDIR:-/tmp}/common-wine-process.XXXXXX")
export WINEPREFIX="$WORK/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WORK"' EXIT
source "$ROOT/tests/scripts/wine-prefix.sh"
fresh_wine_prefix "$WINEPREFIX" || { echo "could not make a Wine prefix" >&2; exit 1; }
timeout 300 wine "$SMOKE"
