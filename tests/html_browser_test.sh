#!/usr/bin/env bash
# HTML screenshots in headless Chromium (driven by playwright-core) show the text screenshots'
# 25 lines. Needs chromium and the tests/browser packages, which scripts/install-deps.sh installs.
set -u
demo="$1"
here=$(cd "$(dirname "$0")" && pwd)
browser=${CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
if [ -z "$browser" ] || ! command -v node >/dev/null 2>&1 || [ ! -d "$here/browser/node_modules/playwright-core" ]; then
  echo "Chromium, node or playwright-core is missing: 0 passed, 0 failed, 1 skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The first random-window pass, the colour windows with the blinking one, the main menu, a selection window.
"$demo" --headless --keys "enter esc esc" --snapshots "$work" --snapshot-format html,txt || exit 1
node "$here/browser/html_test.mjs" "$browser" "$work" 1 31 61 62
