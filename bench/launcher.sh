#!/usr/bin/env bash
# Launcher benchmarks: extracting the full package natively, and the time from starting
# Calvorinth.exe under Wine to a healthy bridge (fresh prefix: installation included).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
NATIVE=${CALVORINTH_NATIVE_BUILD:-$ROOT/build/native}
MINGW=${CALVORINTH_MINGW_BUILD:-$ROOT/build/mingw}
[ -f "$MINGW/build.ninja" ] || cmake --preset mingw >/dev/null
cmake --build "$MINGW" --target launcher_test_build Calvorinth fake_adb tray_click -j 2 >/dev/null
cmake --build "$NATIVE" --target launcher_extract_bench -j 2 >/dev/null
PACKAGE=$(ls "$MINGW"/package/calvorinth-package-*.zip | head -n 1)
"$NATIVE/launcher/launcher_extract_bench" "$PACKAGE" 5

# Start to healthy bridge under Wine, twice: the first start installs, the second does not.
export CALVORINTH_MINGW_BUILD="$MINGW"
set -- # the library reads $0 for its name only
source "$ROOT/tests/scripts/launcher-wine-lib.sh"
record_boxes
export PHONE_ADB; PHONE_ADB=$(winpath "$FAKE_ADB")
for round in first second; do
  start=$(date +%s.%N)
  wine "$EXE" >/dev/null 2>&1 &
  wait_for 120 healthy || fail "no healthy bridge"
  echo "launcher start to healthy bridge under Wine ($round start): $(awk "BEGIN{printf \"%.2f\", $(date +%s.%N) - $start}") s"
  wait_for 20 tray_window >/dev/null || fail "no tray"
  tray_menu 4  # at once: a close chosen right after the start must stop the bridge too
  wait_for 40 bash -c '! curl -s -m 1 http://127.0.0.1:8766/api/health >/dev/null' || fail "bridge did not stop"
  wait_for 20 bash -c "! wine '$TRAY_CLICK' 0 2>/dev/null" || fail "tray did not close"
done
