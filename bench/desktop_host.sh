#!/usr/bin/env bash
# Desktop host figures at 1920x1080 for the Linux host and the Windows host under Wine.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cmake --build "$ROOT/build/native" --target desktop_host >/dev/null
[ -f "$ROOT/build/mingw/build.ninja" ] || cmake --preset mingw >/dev/null
cmake --build "$ROOT/build/mingw" --target desktop_host click_recorder >/dev/null
PICTURE=$(mktemp --suffix=.png)
trap 'rm -f "$PICTURE"' EXIT
# A busy picture (a photo-like plasma with text) so that the encoder has real work.
convert -size 1920x1080 -seed 7 plasma:fractal -font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf -pointsize 48 -fill white -annotate +80+120 'Calvorinth desktop' "$PICTURE"
python3 "$ROOT/bench/desktop_host.py" "$ROOT/build/native/app/desktop-host" "$ROOT/build/mingw/app/desktop-host.exe" \
  "$ROOT/build/mingw/desktop-host/click_recorder.exe" "$PICTURE"
