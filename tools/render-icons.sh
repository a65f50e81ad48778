#!/usr/bin/env bash
# Renders the application icon's Windows form, shell/icons/zephan.ico, from its one source,
# shell/icons/zephan.svg, at the sizes the shell asks for (the largest kept as PNG inside).
# Run after changing the SVG and commit both. Needs librsvg2-bin and imagemagick.
set -euo pipefail
cd "$(dirname "$0")/../shell/icons"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
frames=()
for size in 16 20 24 32 40 48 64 256; do
  rsvg-convert -w "$size" -h "$size" zephan.svg -o "$work/$size.png"
  frames+=("$work/$size.png")
done
convert "${frames[@]}" zephan.ico
