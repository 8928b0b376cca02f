#!/usr/bin/env bash
# The API reference builds from the public headers with no Doxygen warning: every public name
# is documented. Skipped (status 77) where doxygen is not installed.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v doxygen >/dev/null 2>&1; then
  echo "doxygen is missing: 0 passed, 0 failed, 1 skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$root"
{ cat docs/Doxyfile; echo "OUTPUT_DIRECTORY = $work"; echo "WARN_LOGFILE = $work/warnings.log"; } |
  doxygen - >"$work/out" 2>&1
if [ -s "$work/warnings.log" ] || [ ! -f "$work/html/index.html" ]; then
  sed "s|$root/||" "$work/warnings.log" | head -40
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
