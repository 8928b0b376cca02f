#!/usr/bin/env bash
# The pictures and the recordings in docs/ are what make docs makes from the code as it is. A
# difference means the tour now shows something else than when docs/ was last made: the check
# names each screen that changed. The web page's screenshots (docs/gallery/web-*.png, taken by a
# browser, which does not draw byte for byte alike on every machine) are not part of the check.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
DEMO="$1" DOCS_DIR="$work" bash "$root/scripts/make-docs.sh" >/dev/null || { echo "0 passed, 1 failed"; exit 1; }
failures=0 passes=0
for f in "$work"/gallery/*.png "$work"/tour.cast "$work"/tour.gif; do
  rel=${f#"$work"/}
  if cmp -s "$f" "$root/docs/$rel"; then
    passes=$((passes + 1))
  else
    case "$rel" in
      gallery/*) echo "FAIL the tour's screen '$(basename "$rel" .png)' is not what docs/$rel shows" ;;
      *) echo "FAIL the tour's recording is not docs/$rel" ;;
    esac
    failures=$((failures + 1))
  fi
done
if [ "$failures" -gt 0 ]; then
  echo "What the tour shows has changed. If you did not mean to change it, that is a fault in"
  echo "your change: find it (Tour.MatchesItsGoldenTable names the snapshots). Only if the change"
  echo "is intended, run make docs, look at the new pictures, and commit them."
fi
echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
