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
check type-ahead-full 0 "" -- --headless --keys esc --type-ahead "$(printf 'x %.0s' $(seq 15))"
# The ends of the range pass the check: the run goes on to find there is no terminal.
check speed-lowest 2 "must be a terminal" -- --speed 0.1
check speed-highest 2 "must be a terminal" -- --speed 1000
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
check time-limit 4 "^kestrel-demo: the run reached its time limit of 10 s of machine time$" -- --headless --keys esc --time-limit 10
check time-limit-enough 0 "" -- --headless --keys esc --time-limit 130
check time-limit-range 2 "^kestrel-demo: --time-limit: 90000 is not in the range 0 to 86400" -- --headless --keys esc --time-limit 90000
check keys-unused 0 "^kestrel-demo: the program ended with 2 keys of the script unused$" -- --headless --keys "esc x wait:1 y"
check key-unused 0 "^kestrel-demo: the program ended with 1 key of the script unused$" -- --headless --keys "esc x"
check wait-type-ahead 2 "^kestrel-demo: --type-ahead: unknown key 'wait:1' \(a wait is for --keys\)" -- --headless --keys esc --type-ahead wait:1
check bad-wait 2 "unknown key 'wait:soon'" -- --headless --keys "wait:soon esc"
# A wait at the main menu: the key, and so the closing sequence, comes 5 s of machine time later.
check wait-at-menu 0 "" -- --headless --keys "wait:5 esc" --snapshots "$work/w5"
check no-wait-at-menu 0 "" -- --headless --keys "esc" --snapshots "$work/w0"
# Snapshot 61 is the main menu's key wait, 62 the closing sequence's pause: it starts 5 s later,
# to within the drawing's retrace waits.
five_seconds_later() {
  local a b
  a=$(awk -F'\t' '$1 == 62 {print $3}' "$work/w0/index.tsv")
  b=$(awk -F'\t' '$1 == 62 {print $3}' "$work/w5/index.tsv")
  [ "$(sed -n 62p "$work/w0/index.tsv" | cut -f3)" = "$(sed -n 62p "$work/w5/index.tsv" | cut -f3)" ] &&
    [ $((b - a)) -ge 4999000 ] && [ $((b - a)) -le 5001000 ]
}
expect "the closing sequence starts 5 s later after wait:5" five_seconds_later
check unknown-format 2 "gif" -- --headless --keys esc --snapshots "$work/g" --snapshot-format gif
check missing-font 2 "cannot read the font /nonexistent.psf" -- --headless --keys esc --snapshots "$work/c" --snapshot-format png --font /nonexistent.psf
check record 0 "" -- --headless --keys esc --record "$work/tour.cast" --snapshots "$work/t" --snapshot-format txt,png
check record-gif 0 "" -- --headless --keys esc --record "$work/tour.GIF" --cell-width 9 --snapshots "$work/t9" --snapshot-format png
check aspect-png 0 "" -- --headless --keys esc --snapshots "$work/a8" --snapshot-format png --aspect 4:3
check aspect-png-9 0 "" -- --headless --keys esc --snapshots "$work/a9" --snapshot-format png --aspect 4:3 --cell-width 9
# A recording's first second is enough for its size (the time limit ends the run, status 4).
check aspect-gif 4 "time limit" -- --headless --keys esc --time-limit 1 --record "$work/a8.gif" --aspect 4:3
check aspect-gif-9 4 "time limit" -- --headless --keys esc --time-limit 1 --record "$work/a9.gif" --aspect 4:3 --cell-width 9
check tour 0 "" -- --headless --keys esc --snapshots "$work/a"
check tour-again 0 "" -- --headless --keys esc --snapshots "$work/b"

# Options checked before anything runs: status 2 and a message that says what is wrong.
check speed-nan 2 "^kestrel-demo: --speed: 'nan' is not a number" -- --speed nan
check speed-word 2 "^kestrel-demo: --speed: 'fast' is not a number" -- --speed fast
check speed-range 2 "^kestrel-demo: --speed: 5000 is not in the range 0.1 to 1000" -- --speed 5000
check speed-inf 2 "is not in the range" -- --speed inf
check empty-snapshots 2 "^kestrel-demo: --snapshots needs a path" -- --headless --keys esc --snapshots ""
check empty-record 2 "^kestrel-demo: --record needs a path" -- --headless --keys esc --record ""
check empty-font 2 "^kestrel-demo: --font needs a path" -- --headless --keys esc --snapshots "$work/e" --snapshot-format png --font ""
check format-without-snapshots 2 "^kestrel-demo: --snapshot-format needs --snapshots" -- --headless --keys esc --snapshot-format txt
check font-without-snapshots 2 "^kestrel-demo: --font needs png in --snapshot-format or a .gif --record" -- --headless --keys esc --font /x.psf
check font-without-png 2 "^kestrel-demo: --font needs png in --snapshot-format or a .gif --record" -- --headless --keys esc --snapshots "$work/e" --font /x.psf
check font-with-cast 2 "^kestrel-demo: --font needs png" -- --headless --keys esc --record "$work/x.cast" --font /x.psf
check cell-width-without-pictures 2 "^kestrel-demo: --cell-width needs png in --snapshot-format or a .gif --record" -- --headless --keys esc --cell-width 9
check cell-width-7 2 "^kestrel-demo: --cell-width: '7' is not one of 8, 9" -- --headless --keys esc --snapshots "$work/e" --snapshot-format png --cell-width 7
check aspect-without-pictures 2 "^kestrel-demo: --aspect needs png in --snapshot-format or a .gif --record" -- --headless --keys esc --aspect 4:3
check aspect-with-cast 2 "^kestrel-demo: --aspect needs png" -- --headless --keys esc --record "$work/x.cast" --aspect square
check aspect-16-9 2 "^kestrel-demo: --aspect: '16:9' is not one of square, 4:3" -- --headless --keys esc --snapshots "$work/e" --snapshot-format png --aspect 16:9
check record-colours-gif 2 "^kestrel-demo: --record-colours is for asciicast recordings, not GIF" -- --headless --keys esc --record "$work/x.gif" --record-colours mono
check gif-missing-font 2 "cannot read the font /nonexistent.psf" -- --headless --keys esc --record "$work/x.gif" --font /nonexistent.psf
check record-hold-cast 2 "^kestrel-demo: --record-hold needs a .gif --record" -- --headless --keys esc --record "$work/x.cast" --record-hold 1
check record-hold-range 2 "^kestrel-demo: --record-hold: 3601 is not in the range 0 to 3600" -- --headless --keys esc --record "$work/x.gif" --record-hold 3601
check record-hold-word 2 "^kestrel-demo: --record-hold: 'long' is not a number" -- --headless --keys esc --record "$work/x.gif" --record-hold long
check record-colours-without-record 2 "^kestrel-demo: --record-colours needs --record" -- --headless --keys esc --record-colours mono
check speed-headless 2 "^kestrel-demo: --speed is for the live terminal and does nothing with --headless" -- --headless --keys esc --speed 2
check colours-headless 2 "^kestrel-demo: --colours is for the live terminal" -- --headless --keys esc --colours mono
check type-ahead-live 2 "^kestrel-demo: --type-ahead needs --headless" -- --type-ahead esc
check keys-and-file 2 "cannot both be given" -- --headless --keys esc --keys-file /dev/null
check bad-pace 2 "^kestrel-demo: --pace: 'slow' is not one of adapter, instant" -- --pace slow
check bad-colours 2 "^kestrel-demo: --colours: 'x' is not one of auto" -- --colours x
check font-dev-zero 2 "cannot read the font /dev/zero: not a regular file" -- --headless --keys esc --snapshots "$work/e" --snapshot-format png --font /dev/zero
check missing-keys-file 2 "^kestrel-demo: --keys-file: cannot read /nonexistent: No such file or directory" -- --headless --keys-file /nonexistent
# A key file that cannot be read is not an empty script: standard input closed or a folder.
check keys-file-closed-stdin 2 "^kestrel-demo: --keys-file: cannot read standard input: Bad file descriptor" -- --headless --keys-file - <&-
check keys-file-stdin-folder 2 "^kestrel-demo: --keys-file: cannot read standard input: Is a directory" -- --headless --keys-file - <"$work"
check keys-file-folder 2 "^kestrel-demo: --keys-file: cannot read $work: Is a directory" -- --headless --keys-file "$work"
# The documented limits themselves are accepted: 15 keys of type-ahead.
check type-ahead-15 0 "" -- --headless --keys esc --type-ahead "$(printf 'x %.0s' $(seq 15))"
# Two outputs that would be the same file: refused before anything is written.
check record-into-snapshots 2 "^kestrel-demo: the recording $work/same/0001.bin and the snapshots in $work/same would both write" -- --headless --keys esc --snapshots "$work/same" --record "$work/same/0001.bin"
check record-over-index 2 "^kestrel-demo: the recording $work/same/index.tsv and the snapshots in $work/same" -- --headless --keys esc --snapshots "$work/same" --record "$work/same/index.tsv"
expect "a refused run writes nothing" test ! -e "$work/same"
# Broken links in the snapshot folder, named like a snapshot or not: not an error, and only the
# link named like a snapshot goes.
mkdir -p "$work/links"
ln -s "$work/nowhere" "$work/links/0002.bin"
ln -s "$work/nowhere" "$work/links/notes.lnk"
check broken-links 0 "" -- --headless --keys esc --snapshots "$work/links"
links_ok() { [ -f "$work/links/0002.bin" ] && [ ! -L "$work/links/0002.bin" ] && [ -L "$work/links/notes.lnk" ] && [ ! -e "$work/nowhere" ]; }
expect "a link named like a snapshot is replaced, the user's link stays, nothing written outside" links_ok
# What the user typed comes back with its control bytes escaped, and long text cut.
check escaped-token 2 "unknown key 'a[\\]x1b\\[31mRED'" -- --headless --keys $'a\e[31mRED'
no_raw_escape() { ! grep -q $'\e' "$work/err"; }
expect "no raw escape byte reaches the terminal" no_raw_escape
# Ill-formed UTF-8 is no key: an overlong '/' and a surrogate are refused, shown in hex.
check overlong-key 2 "unknown key '[\\]xe0[\\]x80[\\]xaf'" -- --headless --keys $'\xe0\x80\xaf esc'
check surrogate-key 2 "unknown key '[\\]xed[\\]xa0[\\]x80'" -- --headless --keys $'\xed\xa0\x80 esc'
no_raw_high_byte() { ! LC_ALL=C grep -q $'[\x80-\xff]' "$work/err"; }
expect "no ill-formed byte reaches the terminal" no_raw_high_byte
check long-wait 2 "^kestrel-demo: --keys: the wait 'wait:100000' is longer than the longest, wait:86400" -- --headless --keys "wait:100000 esc"
check tiny-time-limit 4 "time limit of 0 s of machine time" -- --headless --keys esc --time-limit 1e-400
mkdir -p "$work/dotgif"
check record-dot-gif 0 "" -- --headless --keys esc --record "$work/dotgif/.gif"
is_gif() { [ "$(head -c 6 "$work/dotgif/.gif")" = "GIF89a" ]; }
expect "a recording named .gif is a GIF" is_gif
long_token=$(head -c 120000 /dev/zero | tr '\0' 'k')
check long-token 2 "\\.\\.\\. \\(120000 bytes\\)" -- --headless --keys "$long_token"
short_message() { [ "$(wc -c <"$work/err")" -lt 400 ]; }
expect "a 120 KB token is cut in the message" short_message
# A failed write names the file and the reason.
check record-dev-full 1 "^kestrel-demo: cannot write /dev/full: No space left on device" -- --headless --keys esc --record /dev/full
mkdir -p "$work/blocked/0001.bin"
check snapshot-unwritable 1 "cannot write $work/blocked/0001.bin: Is a directory" -- --headless --keys esc --snapshots "$work/blocked"

# A key file: the same tokens over lines, blank lines and # comments left out; - is stdin.
printf '# the main menu\n\ndown enter\n  # the selection window\nx\n\nesc\n' >"$work/keys.txt"
check keys-file 0 "" -- --headless --keys-file "$work/keys.txt" --snapshots "$work/kf"
check keys-file-stdin 0 "" -- --headless --keys-file - --snapshots "$work/ks" <"$work/keys.txt"
check keys-inline 0 "" -- --headless --keys "down enter x esc" --snapshots "$work/ki"
same_keys() { diff -rq "$work/kf" "$work/ki" >/dev/null && diff -rq "$work/ks" "$work/ki" >/dev/null; }
expect "a key file gives the same run as the same keys inline" same_keys
# 100,000 keys: more than one argument can hold. The main menu's bar goes round and round.
{ for _ in $(seq 50000); do echo "down up"; done; echo esc; } >"$work/many.txt"
check keys-file-100000 0 "" -- --headless --keys-file "$work/many.txt"

# A second run into the same folder leaves only its own files there, and every other file.
check tour-first 0 "" -- --headless --keys "down enter x esc esc" --snapshots "$work/r"
touch "$work/r/notes.md" "$work/r/0001.bin.keep"
check tour-shorter 0 "" -- --headless --keys "enter x esc" --snapshots "$work/r" --snapshot-format txt
only_new_files() {
  local lines files
  lines=$(($(wc -l <"$work/r/index.tsv") - 1))
  files=$(ls "$work/r" | grep -cE '^[0-9]{4,}\.(bin|txt|html|png)$')
  [ "$lines" -eq "$files" ] && [ -f "$work/r/notes.md" ] && [ -f "$work/r/0001.bin.keep" ] &&
    ! ls "$work/r" | grep -qE '^[0-9]+\.bin$'
}
expect "a second run leaves no file of the first but the user's own" only_new_files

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
png9_size() { [ "$(head -c 24 "$work/t9/0061.png" | tail -c 8 | od -An -tu1 | tr -s ' ')" = " 0 0 2 244 0 0 1 176" ]; }
expect "png snapshots with --cell-width 9: 756x432" png9_size
gif_header() { [ "$(head -c 10 "$work/tour.GIF" | od -An -tu1 | tr -s ' ')" = " 71 73 70 56 57 97 244 2 176 1" ]; }
expect "a .gif recording (any case) is a GIF89a of 756x432 with --cell-width 9" gif_header
expect "main menu screen equals the golden one" cmp -s "$work/a/0061.bin" "$golden/main-menu.bin"
size_of() { head -c 24 "$1" | tail -c 8 | od -An -tu1 | tr -s ' '; }
gif_size_of() { head -c 10 "$1" | tail -c 4 | od -An -tu1 | tr -s ' '; }
expect "png snapshots in 4:3: 672x504" [ "$(size_of "$work/a8/0061.png")" = " 0 0 2 160 0 0 1 248" ]
expect "png snapshots in 4:3 with 9-dot cells: 756x567" [ "$(size_of "$work/a9/0061.png")" = " 0 0 2 244 0 0 2 55" ]
expect "the main menu in 4:3 equals the golden picture" cmp -s "$work/a8/0061.png" "$golden/main-menu-4x3-8.png"
expect "the main menu in 4:3 with 9-dot cells equals the golden picture" cmp -s "$work/a9/0061.png" "$golden/main-menu-4x3-9.png"
expect "a .gif recording in 4:3: 4032x3024 (6 x 7 each pixel)" [ "$(gif_size_of "$work/a8.gif")" = " 192 15 208 11" ]
expect "a .gif recording in 4:3 with 9-dot cells: 7560x5616 (10 x 13 each pixel)" [ "$(gif_size_of "$work/a9.gif")" = " 136 29 240 21" ]
expect "colour windows screen equals the golden one" cmp -s "$work/a/0031.bin" "$golden/colour-windows.bin"
# What a screen reader is told: a line each, the machine time and the text; one Down, one line.
check announce 0 "" -- --headless --keys "down esc" --announce "$work/heard.tsv"
announced() {
  [ "$(cut -f2 "$work/heard.tsv" | tail -3)" = "$(printf '%s\n' 'Pop Screen 1, 1 of 5, MAIN MENU' \
      'Pop Screen 2, 2 of 5, MAIN MENU' \
      'Please see the source code and documentation for how to create and use menu…')" ] &&
    grep -qP '^121\.651768\tPop Screen 1, 1 of 5, MAIN MENU$' "$work/heard.tsv" &&
    [ "$(grep -c 'Pop Screen 2' "$work/heard.tsv")" -eq 1 ]
}
expect "--announce: one line for each announcement, with its machine time" announced
check announce-empty 2 "^kestrel-demo: --announce needs a path" -- --headless --keys esc --announce ""
check announce-missing 1 "^kestrel-demo: cannot write $work/none/heard.tsv: No such file or directory" -- --headless --keys esc --announce "$work/none/heard.tsv"
check announce-is-record 2 "^kestrel-demo: the announcements $work/same.cast and the recording $work/same.cast would be the same file" -- --headless --keys esc --announce "$work/same.cast" --record "$work/same.cast"
check announce-into-snapshots 2 "^kestrel-demo: the announcements $work/same/0002.txt and the snapshots in $work/same would both write" -- --headless --keys esc --snapshots "$work/same" --announce "$work/same/0002.txt"
check screen-reader-headless 2 "^kestrel-demo: --screen-reader is for the live terminal and does nothing with --headless" -- --headless --keys esc --screen-reader
# libpng is loaded only by a run that writes a PNG (the dynamic loader says what it loads).
loads_png() { LD_DEBUG=libs "$demo" "$@" 2>&1 >/dev/null | grep -q 'calling init: .*libpng'; }
no_png() { ! loads_png --headless --keys esc --snapshots "$work/np" --snapshot-format txt; }
expect "a run that writes no PNG does not load libpng" no_png
expect "a run that writes PNGs loads libpng" loads_png --headless --keys esc --snapshots "$work/yp" --snapshot-format png

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
