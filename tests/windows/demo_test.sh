#!/usr/bin/env bash
# kestrel-demo.exe under wine from the outside: the headless tour ends with Escape at the main
# menu, its snapshots are the golden screens, and (given the demo built for this machine) every
# snapshot file in every format is byte for byte the Linux one's; a Windows device's name as an
# output is refused, but NUL; without a console a live run says to use --headless.
set -u
wine="$1"
demo="$2"
golden="$3"
native="${4:-}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0
expect() {  # expect DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    echo "ok   $what"
    passes=$((passes + 1))
  else
    echo "FAIL $what"
    failures=$((failures + 1))
  fi
}

formats=bin,txt,html,png
run_tour() { "$wine" "$demo" --headless --keys esc --snapshots "$work/win" --snapshot-format "$formats" \
  >"$work/out" 2>"$work/err"; }
expect "the headless tour ends with status 0" run_tour
expect "main menu screen equals the golden one" cmp -s "$work/win/0061.bin" "$golden/main-menu.bin"
expect "colour windows screen equals the golden one" cmp -s "$work/win/0031.bin" "$golden/colour-windows.bin"
if [ -n "$native" ]; then
  "$native" --headless --keys esc --snapshots "$work/linux" --snapshot-format "$formats" >/dev/null 2>&1
  expect "every snapshot file is byte for byte the Linux build's" diff -r "$work/linux" "$work/win"
fi
# A Windows device's name as an output: refused with status 1, the file and the device named,
# nothing written; NUL itself writes to nothing, as asked.
device_refused() {  # device_refused OPTION PATH DEVICE
  rm -rf "$work/dev" && mkdir -p "$work/dev"
  (cd "$work/dev" && "$wine" "$demo" --headless --keys esc "$1" "$2" >"$work/out" 2>"$work/err")
  [ $? -eq 1 ] && grep -qF "$2" "$work/err" && grep -qF "$3 is a Windows device" "$work/err" &&
    [ -z "$(ls -A "$work/dev")" ]
}
expect "--record aux.gif is refused as the device AUX" device_refused --record aux.gif AUX
expect "--record COM1.cast is refused as the device COM1" device_refused --record COM1.cast COM1
expect "--record con is refused as the device CON" device_refused --record con CON
expect "--snapshots lpt1 is refused as the device LPT1" device_refused --snapshots lpt1 LPT1
to_nul() { "$wine" "$demo" --headless --keys esc --record NUL >"$work/out" 2>"$work/err"; }
expect "--record NUL records to nothing with status 0" to_nul
no_console() {
  "$wine" "$demo" --speed 2 </dev/null >"$work/out" 2>"$work/err"
  [ $? -eq 2 ] && grep -q "must run in a console; use --headless" "$work/err"
}
expect "without a console a live run is refused with status 2" no_console

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
