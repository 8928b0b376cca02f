#!/usr/bin/env bash
# The web pages (build/web and build/web/hello, made by make web) against a headless run of the
# same program. Needs Chromium, node, the tests/browser packages, the console font and build/web;
# make test has all.
set -u
demo="$1"
web="$2"
here=$(cd "$(dirname "$0")" && pwd)
browser=${CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
if [ -z "$browser" ] || ! command -v node >/dev/null 2>&1 || [ ! -d "$here/browser/node_modules/playwright-core" ] || [ ! -f "$web/kestrel-demo.wasm" ] || [ ! -f "$web/hello/hello.wasm" ]; then
  echo "Chromium, node, playwright-core or build/web is missing (make web): 0 passed, 0 failed, 1 skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The main menu as the headless run shows it at its first key wait (snapshot 61): its text,
# its cells, and its pictures in 8-dot cells and, where the pictures have them, 9-dot cells.
"$demo" --headless --keys esc --snapshots "$work/8" --snapshot-format bin,txt,png >/dev/null || exit 1
cp "$work/8/0061.txt" "$work/menu.txt"
cp "$work/8/0061.bin" "$work/menu.bin"
cp "$work/8/0061.png" "$work/menu-8.png"
if "$demo" --help | grep -q -- --cell-width; then
  "$demo" --headless --keys esc --snapshots "$work/9" --snapshot-format png --cell-width 9 >/dev/null || exit 1
  cp "$work/9/0061.png" "$work/menu-9.png"
fi
node "$here/browser/web_test.mjs" "$browser" "$web" "$work"
