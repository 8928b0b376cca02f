#!/usr/bin/env bash
# Regenerates the pictures and the recordings in docs/ (or in $DOCS_DIR) from headless runs of
# the tour: the gallery, the asciicast and the animated GIF. The runs are deterministic: the same code gives the same files, byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."
demo=${DEMO:-build/default/demo/kestrel-demo}
out=${DOCS_DIR:-docs}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One run through the tour and both menus: up, up to "Second Menu Demo", enter, enter for
# selection 3 over the second menu, any key, Escape out of both menus; a wait before each key,
# so that the recordings show every state of the menus for a second or two. The same run makes
# the gallery's pictures and the GIF; the asciicast is the same run again.
mkdir -p "$out/gallery"
keys="wait:2 up wait:1 up wait:1.5 enter wait:2 enter wait:2 x wait:1.5 esc wait:1.5 esc"
"$demo" --headless --keys "$keys" --snapshots "$work" --snapshot-format png --record "$out/tour.gif"

# The tour's moments: snapshot number (from the fixed order of its pauses and key waits), name.
moments=(
  "3 random-windows"
  "8 title-and-credits"
  "13 frame-styles"
  "31 colour-windows"
  "36 shadows"
  "44 six-titles"
  "49 zoom"
  "55 stacked-levels"
  "61 main-menu"
  "65 second-menu-selection"
)
# The tour's pictures are made afresh; the web page's screenshots (web-*.png) are not made here.
find "$out/gallery" -maxdepth 1 -name '*.png' ! -name 'web-*' -delete
for m in "${moments[@]}"; do
  read -r seq name <<<"$m"
  cp "$work/$(printf '%04d' "$seq").png" "$out/gallery/$name.png"
done

"$demo" --headless --keys "$keys" --record "$out/tour.cast"
echo "make docs: $(ls "$out/gallery" | wc -l) pictures in $out/gallery, recordings $out/tour.cast" \
  "and $out/tour.gif"
