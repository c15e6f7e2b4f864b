#!/usr/bin/env bash
# Draws our own artwork: the application icon (package/kovane.ico: seven PNG-compressed
# 32-bit images, 16 to 256 px) and the developer's logo (launcher/ui/logo.jpg: baseline JPEG,
# JFIF 1.01, 1000x418). The results are committed; run this only to change them.
# Needs ImageMagick and the DejaVu fonts (Debian: imagemagick, fonts-dejavu-core).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# The icon: a phone beside a browser window on a teal tile.
convert -size 256x256 xc:none \
  -fill '#0f766e' -draw 'roundrectangle 8,8 247,247 48,48' \
  -fill '#14b8a6' -draw 'roundrectangle 8,8 247,140 48,48' -draw 'rectangle 8,100 247,140' \
  -fill '#0f766e' -draw 'rectangle 8,128 247,140' \
  -fill white -draw 'roundrectangle 40,62 216,196 14,14' \
  -fill '#0f766e' -draw 'rectangle 52,86 204,184' \
  -fill '#f59e0b' -draw 'circle 54,74 58,74' \
  -fill white -draw 'roundrectangle 150,100 214,226 12,12' \
  -fill '#111827' -draw 'rectangle 158,114 206,206' \
  -fill '#5eead4' -draw 'rectangle 164,122 200,150' -draw 'rectangle 164,158 200,198' \
  -fill white -draw 'circle 182,216 186,216' \
  -define png:color-type=6 "$WORK/icon-256.png"
sizes=(16 24 32 48 64 128 256)
for size in "${sizes[@]}"; do
  convert "$WORK/icon-256.png" -resize "${size}x${size}" -define png:color-type=6 "PNG32:$WORK/icon-$size.png"
done

le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16)); }
{
  le16 0; le16 1; le16 ${#sizes[@]}
  offset=$((6 + 16 * ${#sizes[@]}))
  for size in "${sizes[@]}"; do
    bytes=$(stat -c %s "$WORK/icon-$size.png")
    printf "\\x$(printf %02x $((size & 255)))\\x$(printf %02x $((size & 255)))\\x00\\x00"  # 256 is written as 0
    le16 1; le16 32; le32 "$bytes"; le32 "$offset"
    offset=$((offset + bytes))
  done
  for size in "${sizes[@]}"; do cat "$WORK/icon-$size.png"; done
} > "$ROOT/package/kovane.ico"

# The logo: the maker's mark and name, on white.
convert -size 1000x418 xc:white \
  -fill '#0f766e' -draw 'roundrectangle 60,89 300,329 40,40' \
  -fill white -draw 'circle 180,209 180,129' \
  -fill '#0f766e' -draw 'circle 180,209 180,169' \
  -fill '#f59e0b' -draw 'circle 236,153 236,133' \
  -font DejaVu-Sans-Bold -pointsize 120 -fill '#111827' -annotate +340+250 'Orvelline' \
  -font DejaVu-Sans -pointsize 34 -fill '#0f766e' -annotate +346+314 'software for phone and desktop' \
  -strip -colorspace sRGB -type TrueColor -sampling-factor 2x2 -interlace none -quality 90 \
  "JPEG:$ROOT/launcher/ui/logo.jpg"
echo "wrote package/kovane.ico and launcher/ui/logo.jpg"
