#!/usr/bin/env bash
# Renders every icons/*.svg to a PNG beside this script; the PNGs are committed with their sources.
# Usage: bash src/resources/render-icons.sh   (needs rsvg-convert from librsvg2-bin)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
for svg in icons/*.svg; do
  name=$(basename "$svg" .svg)
  size=$(sed -n 's/.*width="\([0-9]*\)".*/\1/p' "$svg" | head -n 1)
  rsvg-convert -w "${size:-64}" "$svg" -o "png/$name.png"
done
