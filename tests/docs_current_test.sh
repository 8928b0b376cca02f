#!/usr/bin/env bash
# The pictures and the recording in docs/ are what make docs makes from the code as it is.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
DEMO="$1" DOCS_DIR="$work" bash "$root/scripts/make-docs.sh" >/dev/null || { echo "0 passed, 1 failed"; exit 1; }
failures=0 passes=0
for f in "$work"/gallery/*.png "$work"/tour.cast; do
  rel=${f#"$work"/}
  if cmp -s "$f" "$root/docs/$rel"; then passes=$((passes + 1)); else echo "FAIL docs/$rel is not current: run make docs"; failures=$((failures + 1)); fi
done
echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
