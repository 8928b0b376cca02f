#!/usr/bin/env bash
# kestrel-demo from the outside: exit statuses, messages, snapshot files and the golden screens.
set -u
demo="$1"
golden="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
expect() {  # expect DESCRIPTION COMMAND...: one check of the outcome of a run
  local what=$1
  shift
  if "$@"; then passes=$((passes + 1)); else fail "$what"; fi
}

check() {  # check NAME EXPECTED_STATUS EXPECTED_STDERR_PATTERN -- ARGS...
  local name=$1 want=$2 pattern=$3
  shift 4
  "$demo" "$@" >"$work/out" 2>"$work/err"
  local got=$?
  if [ "$got" -ne "$want" ]; then
    fail "$name: exit status $got, expected $want"; cat "$work/err"; return
  fi
  if [ -n "$pattern" ] && ! grep -qE -- "$pattern" "$work/err"; then
    fail "$name: stderr does not match '$pattern'"; cat "$work/err"; return
  fi
  echo "ok   $name"
  passes=$((passes + 1))
}

check help 0 "" -- --help
expect "help text names --headless" grep -q -- "--headless" "$work/out"
check version 0 "" -- --version
expect "version text" grep -qE '^kestrel-demo [0-9]+\.[0-9]+\.[0-9]+$' "$work/out"
check unknown-option 2 "bogus" -- --bogus
check unknown-key 2 "unknown key 'sideways'" -- --headless --keys "down sideways"
check too-much-type-ahead 2 "at most 15" -- --headless --keys esc --type-ahead "$(printf 'x %.0s' $(seq 16))"
check no-terminal 2 "must be a terminal; use --headless" -- --speed 2
check bad-speed 2 "--speed" -- --speed 5000
# With a terminal (script gives one) but TERM=dumb.
dumb_terminal() {
  local out
  out=$(TERM=dumb script -qec "$demo" /dev/null </dev/null 2>&1)
  [ $? -eq 2 ] && grep -q "TERM) cannot show the screen; use --headless" <<<"$out"
}
if command -v script >/dev/null 2>&1; then expect "TERM=dumb is refused with status 2" dumb_terminal; fi
check keys-without-headless 2 "^kestrel-demo: --keys needs --headless" -- --keys esc
check script-ended 3 "^kestrel-demo: key script ended while waiting for a key$" -- --headless --keys down
check unknown-format 2 "gif" -- --headless --keys esc --snapshots "$work/g" --snapshot-format gif
check missing-font 2 "cannot read the font /nonexistent.psf" -- --headless --keys esc --snapshots "$work/c" --snapshot-format png --font /nonexistent.psf
check record 0 "" -- --headless --keys esc --record "$work/tour.cast" --snapshots "$work/t" --snapshot-format txt,png
check tour 0 "" -- --headless --keys esc --snapshots "$work/a"
check tour-again 0 "" -- --headless --keys esc --snapshots "$work/b"

same_runs() { diff -rq "$work/a" "$work/b" >/dev/null; }
header_ok() { [ "$(head -1 "$work/a/index.tsv")" = "$(printf 'seq\tevent\ttime_us\tticks\tborder\tfile')" ]; }
lines_ok() {
  [ "$(wc -l <"$work/a/index.tsv")" -eq 64 ] && [ "$(tail -1 "$work/a/index.tsv" | cut -f2,5)" = "$(printf 'end\t0')" ]
}
sizes_ok() {
  local f
  for f in "$work"/a/*.bin; do [ "$(stat -c %s "$f")" -eq 4000 ] || return 1; done
}
expect "two runs give the same snapshots, byte for byte" same_runs
expect "index.tsv header" header_ok
expect "index.tsv has 63 events ending in end with border 0" lines_ok
expect "every snapshot is 4000 bytes" sizes_ok
cast_header() { head -1 "$work/tour.cast" | grep -q '^{"version": 2, "width": 84, "height": 27'; }
txt_menu() { [ "$(wc -l <"$work/t/0061.txt")" -eq 25 ] && grep -q "║             Pop Screen 1             ║" "$work/t/0061.txt"; }
png_size() { [ "$(head -c 24 "$work/t/0061.png" | tail -c 8 | od -An -tu1 | tr -s ' ')" = " 0 0 2 160 0 0 1 176" ]; }
expect "the recording starts with an asciicast v2 header" cast_header
expect "txt snapshots: 25 lines of glyphs" txt_menu
expect "png snapshots: 672x432" png_size
expect "main menu screen equals the golden one" cmp -s "$work/a/0061.bin" "$golden/main-menu.bin"
expect "colour windows screen equals the golden one" cmp -s "$work/a/0031.bin" "$golden/colour-windows.bin"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
