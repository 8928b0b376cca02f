#!/usr/bin/env bash
# The indexes of the sources stay whole: the API index (docs/api-main.md) names every public
# header, and the code map (docs/code-map.md) names every source file of the libraries, the
# demo, the web page, the benchmarks and the scripts, and no file that is gone. Works from the
# files git tracks; skipped (status 77) outside a git checkout.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if ! files=$(git ls-files 2>/dev/null) || [ -z "$files" ]; then
  echo "not a git checkout: 0 passed, 0 failed, 1 skipped"
  exit 77
fi
passes=0 failures=0
check() {  # check DOC FILE WHAT
  if grep -qF "\`$2\`" "$1"; then
    passes=$((passes + 1))
  else
    echo "FAIL $1 does not name $3 $2"
    failures=$((failures + 1))
  fi
}
for h in $(grep -E '^[a-z]+/include/kestrel/.*\.h$' <<<"$files"); do
  check docs/api-main.md "${h#*/include/}" "the public header"
done
for f in $(grep -E '^(pc|screen|window|menu|term|tty|wincon|capture|run|testing|serve|demo|web|bench|scripts)/.*\.(cpp|h|js|mjs|html|in|sh|py)$' <<<"$files"); do
  check docs/code-map.md "$f" "the file"
done
# Every file the code map names by path is still there.
for f in $(grep -oE '`[a-z][A-Za-z0-9_./-]*\.(cpp|h|js|mjs|html|in|sh|py|json|cmake)`' docs/code-map.md | tr -d '`' | sort -u); do
  case "$f" in */*) ;; *) continue ;; esac  # a bare name, not a path
  if [ -e "$f" ]; then
    passes=$((passes + 1))
  else
    echo "FAIL docs/code-map.md names $f, which is gone"
    failures=$((failures + 1))
  fi
done
echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
