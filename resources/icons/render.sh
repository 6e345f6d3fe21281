#!/usr/bin/env bash
# Makes the icon's PNG sizes from its SVG (rsvg-convert, from librsvg2-bin),
# all but 32 x 32, which is the window's original pixel-drawn icon. Run it
# after changing the SVG and commit what it makes: the build does not need it.
set -euo pipefail
cd "$(dirname "$0")/hicolor"
for n in 16 22 24 48 64 128 256; do
  mkdir -p "${n}x${n}/apps"
  rsvg-convert -w "$n" -h "$n" scalable/apps/kalmo.svg -o "${n}x${n}/apps/kalmo.png"
done
mkdir -p 32x32/apps
convert ../../kalmo.xpm -strip 32x32/apps/kalmo.png
# No time stamps or other text chunks: the same SVG gives the same files.
for f in */apps/kalmo.png; do
  convert "$f" -strip -define png:exclude-chunks=date,time "$f"
done
