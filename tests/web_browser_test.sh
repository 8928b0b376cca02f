#!/usr/bin/env bash
# The demo in the browser (build/web, made by make web) against a headless run of the same
# program. Needs Chromium, node, the tests/browser packages and build/web; make test has all.
set -u
demo="$1"
web="$2"
here=$(cd "$(dirname "$0")" && pwd)
browser=${CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
if [ -z "$browser" ] || ! command -v node >/dev/null 2>&1 || [ ! -d "$here/browser/node_modules/playwright-core" ] || [ ! -f "$web/kestrel-demo.wasm" ]; then
  echo "Chromium, node, playwright-core or build/web is missing (make web): 0 passed, 0 failed, 1 skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The main menu as the headless run shows it at its first key wait.
"$demo" --headless --keys esc --snapshots "$work" --snapshot-format bin,txt >/dev/null || exit 1
node "$here/browser/web_test.mjs" "$browser" "$web" "$work/0061"
