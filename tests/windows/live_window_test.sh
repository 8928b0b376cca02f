#!/usr/bin/env bash
# kestrel-demo.exe live in a console window of wine's (wineconsole) on a virtual X display
# (Xvfb), given keys and clicks as a person gives them (xdotool, through the X server): the
# demo reaches its main menu, a Down typed moves the bar, a click on an item chooses it, Return
# closes the selection, Escape ends the demo with status 0; in a second run Ctrl+C typed ends
# it with status 130. The screen is read back through the console by kestrel-console-peek and
# compared with the headless run's snapshots, or searched for a selection's text. Every step
# waits for the state it needs, for a long while at most, and the test ends at the first that
# does not come. Status 77 when Xvfb or xdotool is
# missing. The demo runs in a wine prefix of its own (made at the first run), whose processes
# are ended when the test ends, and on an X display of its own.
#   live_window_test.sh WINE-RUN DEMO PEEK PREFIX
set -u
wine=$1
demo=$2
peek=$3
export KESTREL_WINEPREFIX=$4
work=$(mktemp -d)
failures=0 passes=0 missing="" xvfb="" display=""
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
  echo "missing:$missing (install-deps.sh test installs them): 0 passed, 0 failed, 1 skipped"
  rm -rf "$work"
  exit 77
fi
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
finish() {
  WINEPREFIX=$KESTREL_WINEPREFIX "$wineserver" -k 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 143' TERM INT HUP
ok() { echo "ok   $1"; passes=$((passes + 1)); }
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
summary() { echo "$passes passed, $failures failed"; }
# A step that the next ones need: when it fails, the test ends there.
expect() {  # expect DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    ok "$what"
  else
    fail "$what"
    summary
    exit 1
  fi
}
# Tries COMMAND... every fifth of a second until it succeeds, 300 times at most (a minute and
# more: the first start of a wine prefix, a loaded machine).
eventually() {
  local tries=0
  until "$@"; do
    tries=$((tries + 1))
    [ "$tries" -ge 300 ] && return 1
    sleep 0.2
  done
}

# An X display of the test's own, the number Xvfb chose.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
has_display() { display=$(tr -dc 0-9 <"$work/display"); [ -n "$display" ]; }
expect "Xvfb is up" eventually has_display
export DISPLAY=":$display"
# Nothing of an earlier run left in the prefix: wine's desktop process keeps the display it was
# started with, and a prefix made without one (or with one gone) could show no window.
WINEPREFIX=$KESTREL_WINEPREFIX "$wineserver" -k 2>/dev/null

# The headless run's screens: the main menu (snapshot 61) and the bar one item down (62).
"$wine" "$demo" --headless --keys "down esc" --snapshots "$work/headless" >/dev/null 2>&1
expect "the headless run's main menu and Down snapshots" \
  test -s "$work/headless/0061.bin" -a -s "$work/headless/0062.bin"

# What the console shows now, as a BIN image of the screen and text.
peek() { "$wine" "$peek" kestrel-demo.exe "$work/screen.bin" "$work/screen.txt" >/dev/null 2>&1; }
shows_screen() { peek && cmp -s "$work/screen.bin" "$1"; }
shows_text() { peek && grep -qF "$1" "$work/screen.txt"; }
lacks_text() { peek && ! grep -qF "$1" "$work/screen.txt"; }
window=""
find_window() { window=$(xdotool search --name 'kestrel-demo' 2>/dev/null | head -1); [ -n "$window" ]; }
ended() { ! kill -0 "$run" 2>/dev/null; }

# The demo in a console window, at 100 times the speed so that the tour soon reaches the menu.
start_demo() {
  "$wine" wineconsole "$demo" --speed 100 </dev/null >"$work/run.log" 2>&1 &
  run=$!
  window=""
  eventually find_window && xdotool windowfocus --sync "$window" >/dev/null 2>&1
}
# The X position of the middle of cell ROW, COL (1-based) in the window, from its size.
cell_at() {  # cell_at ROW COL: sets x and y
  local geometry width height
  geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
  width=${geometry%x*}
  height=${geometry#*x}
  x=$(((2 * $2 - 1) * width / 160))
  y=$(((2 * $1 - 1) * height / 50))
}

expect "the demo opens a console window" start_demo
expect "the window shows the headless main menu" eventually shows_screen "$work/headless/0061.bin"
xdotool key Down
expect "Down typed moves the bar as the headless run's Down does" \
  eventually shows_screen "$work/headless/0062.bin"
# A click on "Pop Screen 3", the third item (row 8), chooses it.
cell_at 8 40
xdotool mousemove --window "$window" "$x" "$y" click 1
expect "a click on Pop Screen 3 opens its selection window" \
  eventually shows_text "This is selection no. 3"
xdotool key Return
expect "Return closes the selection window" eventually lacks_text "This is selection no. 3"
xdotool key Escape
expect "Escape ends the demo" eventually ended
wait "$run"
status=$?
expect "with status 0 (it was $status)" test "$status" -eq 0

expect "the demo opens a console window again" start_demo
expect "the window shows the headless main menu again" \
  eventually shows_screen "$work/headless/0061.bin"
xdotool key ctrl+c
expect "Ctrl+C typed ends the demo" eventually ended
wait "$run"
status=$?
expect "with status 130, as on Linux (it was $status)" test "$status" -eq 130

summary
[ "$failures" -eq 0 ]
