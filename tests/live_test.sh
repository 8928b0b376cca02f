#!/usr/bin/env bash
# The live demo in a real terminal (tmux): it reaches the main menu, drawn the same with the
# terminal's erase and repeat as without, keys move the bar and open the selection windows, the screen shows the right text and colours in the right places,
# Escape leads to the closing message and the end, and every way out (normal end, SIGTERM,
# SIGUSR1, Ctrl+C, Ctrl+Z then fg) leaves the terminal's settings as they were; a stop from
# outside (kill -STOP) and a resize while suspended are taken in on resuming; a second demo on
# the same terminal is refused. The test ends only the processes it started, by their ids.
set -u
export LC_ALL=C.UTF-8
demo=$(readlink -f "$1")
cells=$(readlink -f "$2")  # kestrel-screen-cells
if ! command -v tmux >/dev/null 2>&1; then
  echo "tmux is not installed: 0 passed, 0 failed, 1 skipped"
  exit 77
fi
work=$(mktemp -d)
sock="kestrel-live-$$"
t() { tmux -L "$sock" "$@"; }
cleanup() {
  [ -s "$work/pid" ] && kill -TERM "$(cat "$work/pid")" 2>/dev/null
  t kill-server >/dev/null 2>&1
  tmux -L "$sock-inner" kill-server >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
passes=0
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; passes=$((passes + 1)); }

wait_file() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do [ -s "$1" ] && return 0; sleep 0.1; done
  return 1
}
# Types a command line into the pane's shell.
type_line() { t send-keys -t live -l "$1"; t send-keys -t live Enter; }
# The demo as started from the pane's shell: sh writes its own process id, then becomes the
# demo, so $work/pid is the demo's id. PREFIX (may be empty) runs first in that sh.
demo_line() {  # demo_line SPEED [ARGS [PREFIX]]
  echo "sh -c '${3:-} echo \$\$ > $work/pid; exec $demo --speed $1 ${2:-}'"
}
# Runs the demo from the pane's shell, recording the settings before and after and the status.
start_demo() {
  rm -f "$work/before" "$work/after" "$work/status" "$work/pid"
  type_line "stty -g > $work/before; $(demo_line "$1" "${2:-}" "${3:-}"); echo \$? > $work/status; stty -g > $work/after; clear"
}
demo_pid() { cat "$work/pid" 2>/dev/null; }
same_settings() {
  wait_file "$work/after" 10 && cmp -s "$work/before" "$work/after"
}

t -f /dev/null new-session -d -s live -x 84 -y 27 "env PS1='$ ' TERM=tmux-256color bash --norc --noprofile"
sleep 0.5

# 1. The tour at 50 times real speed, recorded, reaches the main menu.
start_demo 50 "--record $work/live.cast"
# at ROW COL LEN: the text of the pane at a screen row and column. The 80x25 screen is centred in
# 84x27: its row r, column c is pane row r + 1, column c + 2.
at() {
  local l
  l=$(sed -n "$(($1 + 1))p" <<<"$pane")
  echo "${l:$(($2 + 1)):$3}"
}
# The menu is complete once its bar, drawn last, is on the first item.
menu_ready() {
  pane=$(t capture-pane -p -t live)
  [ "$(at 10 38 4)" = "Exit" ] && t capture-pane -p -e -t live | sed -n 7p | grep -q '48;5;248'
}
retry() {  # retry SECONDS CHECK...: true once CHECK passes
  local i seconds=$1
  shift
  for ((i = 0; i < seconds * 10; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}
if retry 30 menu_ready; then ok "reaches the main menu"; else fail "main menu not reached"; fi
t capture-pane -p -e -N -t live > "$work/menu-plain"
[ "$(at 5 20 40)" = "╔════════════[ MAIN MENU ]═════════════╗" ] && ok "menu frame and title" || fail "menu frame: $(at 5 1 80)"
[ "$(at 6 34 12)" = "Pop Screen 1" ] && ok "first item" || fail "first item: $(at 6 1 80)"
[ "$(at 9 32 16)" = "Second Menu Demo" ] && ok "fourth item" || fail "fourth item: $(at 9 1 80)"
colours=$(t capture-pane -p -e -t live | sed -n 7p)
grep -q '48;5;248' <<<"$colours" && ok "the bar in light grey (256 colours)" || fail "bar colour: $(cat -v <<<"$colours")"
grep -q '48;5;19' <<<"$colours" && ok "the menu in blue" || fail "menu colour"
grep -q '48;5;248' <<<"$(t capture-pane -p -e -t live | sed -n 1p)" && ok "border ring in light grey" || fail "border ring colour"

t send-keys -t live Down Enter
# The prompt is the selection window's last text.
selection_ready() {
  pane=$(t capture-pane -p -t live)
  [ "$(at 11 22 37)" = "Press enter to return to main menu..." ]
}
if retry 10 selection_ready; then ok "Down, Enter opens selection 2 with its prompt"; else fail "selection 2 not shown: $(at 11 1 80)"; fi
[ "$(at 8 32 15)" = "[ SELECTION 2 ]" ] && ok "selection title" || fail "selection title: $(at 8 1 80)"
t send-keys -t live Space
sleep 0.5
t send-keys -t live Escape
if wait_file "$work/status" 15 && [ "$(cat "$work/status")" = 0 ]; then ok "ends with status 0"; else fail "end status $(cat "$work/status" 2>/dev/null)"; fi
# At 50 times real speed the closing message stands for a tenth of a second: too short to be
# sure of catching it on the pane, so the recording of what was shown is read instead.
grep -qF "Please see the source code and documentation" "$work/live.cast" && ok "Escape shows the closing message" || fail "no closing message"
same_settings && ok "normal end restores the terminal" || fail "terminal settings differ after the normal end"
head -1 "$work/live.cast" | grep -q '^{"version": 2, "width": 84, "height": 27' && ok "live recording header" || fail "live recording header"

# 1c. In a locale that is not UTF-8 no byte above 127 is written, and the menu still reads,
# its frame in the terminal's line drawing; TERM=vt100 gets no colour, the bar in reverse video.
menu_text() {
  pane=$(t capture-pane -p -t live)
  [ "$(at 6 34 12)" = "Pop Screen 1" ] && [ "$(at 9 32 16)" = "Second Menu Demo" ] && [ "$(at 10 38 4)" = "Exit" ]
}
t pipe-pane -o -t live "cat > $work/ascii-bytes"
start_demo 50 "" "export LANG=C LC_ALL=C;"
if retry 30 menu_text; then ok "LANG=C: the main menu reads"; else fail "LANG=C: main menu: $(at 6 1 80)"; fi
# tmux keeps the line-drawing set as an attribute of the cells: SO and the DEC letters.
frame_row=$(t capture-pane -p -e -t live | sed -n 6p)
grep -qF $'\x0elqqqqqqqqqqqq\x0f[ MAIN MENU ]\x0eqqqqqqqqqqqqqk' <<<"$frame_row" && ok "LANG=C: the frame in the terminal's line drawing" || fail "LANG=C: frame: $(cat -v <<<"$frame_row")"
t send-keys -t live Escape
wait_file "$work/status" 15
t pipe-pane -t live
LC_ALL=C grep -q $'[\x80-\xff]' "$work/ascii-bytes" && fail "LANG=C: bytes above 127 written" || ok "LANG=C: no byte above 127"
same_settings && ok "LANG=C: the terminal restored" || fail "LANG=C: terminal settings differ"
start_demo 50 "" "export TERM=vt100;"
if retry 30 menu_text; then ok "TERM=vt100: the main menu reads"; else fail "TERM=vt100: main menu: $(at 6 1 80)"; fi
vt100_row=$(t capture-pane -p -e -t live | sed -n 7p)
grep -qE $'\e\\[([0-9;]*;)?(3[0-8]|4[0-8]|9[0-7]|10[0-7])[;m]' <<<"$vt100_row" && fail "TERM=vt100: colours written: $(cat -v <<<"$vt100_row")" || ok "TERM=vt100: no colours"
grep -qE $'\e\\[([0-9;]*;)?7[;m]' <<<"$vt100_row" && ok "TERM=vt100: the bar in reverse video" || fail "TERM=vt100: no reverse video: $(cat -v <<<"$vt100_row")"
t send-keys -t live Escape
wait_file "$work/status" 15 && [ "$(cat "$work/status")" = 0 ] && ok "TERM=vt100: ends with status 0" || fail "TERM=vt100: end status"

# A recording ends with the bytes that hand a terminal back, however the run ended.
recording_closed() { tail -1 "$work/$1.cast" | grep -qF '\u001b[0m\u001b[?25h\u001b[27;1H\u000d\u000a"]'; }
running() { [ -s "$work/pid" ] && kill -0 "$(demo_pid)" 2>/dev/null; }
# The demo stopped (Ctrl+Z, kill -STOP), or running again after it.
suspended() { [ "$(ps -o stat= -p "$(demo_pid)" 2>/dev/null | cut -c1)" = T ]; }
resumed() { running && ! suspended; }
# The pane's terminal in raw mode: once the demo has started, it has the terminal (its signal
# handlers and its recording are in place before it takes raw mode).
pane_raw() { stty -F "$(t display -p -t live '#{pane_tty}')" -a 2>/dev/null | grep -qE '(^| )-icanon( |$)'; }
recording_closed live && ok "live recording complete to the end" || fail "live recording end"

# 1b. As xterm-256color, whose terminfo entry has ECH, EL and REP (tmux-256color's has none of
# them with background colour erase), in a tmux of its own: what that tmux shows (read from an
# outer tmux, since capture-pane leaves out the colour of erased cells) is the main menu as drawn
# cell by cell in 1, glyph for glyph and colour for colour; and the bytes did erase and repeat.
inner() { tmux -L "$sock-inner" "$@"; }
inner -f /dev/null new-session -d -s x -x 84 -y 27 "TERM=xterm-256color $demo --speed 50; echo \$? > $work/xterm-status; sleep 60"
inner set -g status off >/dev/null
inner pipe-pane -o -t x "cat > $work/xterm-bytes"
t new-session -d -s outer -x 84 -y 27 "TERM=tmux-256color tmux -L $sock-inner attach -t x"
t set -t outer status off >/dev/null
outer_menu_ready() {
  pane=$(t capture-pane -p -t outer)
  [ "$(at 10 38 4)" = "Exit" ] && t capture-pane -p -e -t outer | sed -n 7p | grep -q '48;5;248'
}
if retry 30 outer_menu_ready; then
  sleep 0.3
  t capture-pane -p -e -N -t outer | "$cells" 84 27 > "$work/menu-xterm-cells"
  "$cells" 84 27 < "$work/menu-plain" > "$work/menu-plain-cells"
  if cmp -s "$work/menu-plain-cells" "$work/menu-xterm-cells"; then ok "erase and repeat draw the main menu exactly"; else fail "the main menu differs with erase and repeat: $(diff "$work/menu-plain-cells" "$work/menu-xterm-cells" | head -5)"; fi
else
  fail "main menu not reached as xterm-256color"
fi
inner send-keys -t x Escape
wait_file "$work/xterm-status" 15 && [ "$(cat "$work/xterm-status")" = 0 ] && ok "as xterm-256color it ends with status 0" || fail "xterm-256color end status $(cat "$work/xterm-status" 2>/dev/null)"
grep -qE $'\e\\[[0-9]+b' "$work/xterm-bytes" && grep -qE $'\e\\[[0-9]*X' "$work/xterm-bytes" && grep -qF $'\e[K' "$work/xterm-bytes" && ok "REP, ECH and EL were written" || fail "no REP, ECH or EL in the bytes"
t kill-session -t outer
inner kill-server

# A signal while the tour runs ends it with 128 + its number, the terminal restored first.
signal_ends_it() {  # signal_ends_it NAME STATUS
  start_demo 1 "--record $work/sig$1.cast"
  retry 10 running && retry 10 pane_raw
  sleep 1
  kill -"$1" "$(demo_pid)"
  if wait_file "$work/status" 10 && [ "$(cat "$work/status")" = "$2" ]; then ok "SIG$1 ends it"; else fail "SIG$1 status $(cat "$work/status" 2>/dev/null)"; fi
  same_settings && ok "SIG$1 restores the terminal" || fail "terminal settings differ after SIG$1"
  recording_closed "sig$1" && ok "SIG$1 closes the recording" || fail "the recording after SIG$1 ends: $(tail -c 120 "$work/sig$1.cast" | cat -v)"
}

# 2. SIGTERM.
signal_ends_it TERM 143

# Ctrl+C makes the shell drop the rest of a command line, so for the paths that end with it the
# demo runs alone on its line and the status and the settings are taken by the next line.
start_alone() {  # start_alone [SPEED [ARGS [PREFIX]]]
  rm -f "$work/before" "$work/after" "$work/status" "$work/pid"
  type_line "stty -g > $work/before; $(demo_line "${1:-1}" "${2:-}" "${3:-}")"
  retry 10 running && retry 10 pane_raw
  sleep 1
}
interrupt_and_check() {  # interrupt_and_check WHAT
  t send-keys -t live C-c
  retry 10 stopped  # gone: what is typed next is the shell's, not the demo's keys
  type_line "echo \$? > $work/status; stty -g > $work/after"
  if wait_file "$work/status" 10 && [ "$(cat "$work/status")" = 130 ]; then ok "$1: Ctrl+C ends it"; else fail "$1: status $(cat "$work/status" 2>/dev/null)"; fi
  same_settings && ok "$1: the terminal is restored" || fail "$1: terminal settings differ"
}

# 1d. The adapter's palette in 16 colours on a terminal that answers for its own, put back on
# every ending and taken again on resuming. tmux does not answer an OSC 4 query, so its answer
# is put into the pane's input (TIOCSTI) just before the demo asks.
cat > "$work/answer" <<'EOS'
perl -e 'for (split //, "\e]4;1;rgb:cdcd/0000/0000\e\\") { ioctl(STDIN, 0x5412, $_) or die "TIOCSTI: $!\n" }'
EOS
last_at() { LC_ALL=C grep -boaF "$2" "$1" | tail -1 | cut -d: -f1; }
# palette_back FILE: the palette was set in FILE, and put back after it was set last: the entry
# the terminal answered for as it answered, the others to the terminal's defaults.
palette_back() {
  local set back reset
  set=$(last_at "$1" $'\e]4;0;rgb:00/00/00;1;rgb:aa/00/00;')
  back=$(last_at "$1" $'\e]4;1;rgb:cdcd/0000/0000\e\\')
  reset=$(last_at "$1" $'\e]104;15\e\\')
  [ -n "$set" ] && [ -n "$back" ] && [ "$back" -gt "$set" ] && [ -n "$reset" ] && [ "$reset" -gt "$set" ]
}
palette_start() {  # palette_start NAME: the demo in 16 colours, its bytes into $work/NAME
  t pipe-pane -t live
  t pipe-pane -o -t live "cat > $work/$1"
  start_alone 50 "--colours 16" "sh $work/answer;"
  retry 30 menu_text
}
palette_start palette-end
t send-keys -t live Escape
stopped() { ! running; }
retry 15 stopped
retry 5 palette_back "$work/palette-end" && ok "16 colours: the adapter's palette set, and put back at the end" || fail "palette not put back at the end"
palette_start palette-term
kill -TERM "$(demo_pid)"
retry 5 palette_back "$work/palette-term" && ok "16 colours: the palette put back on SIGTERM" || fail "palette not put back on SIGTERM"
palette_start palette-int
t send-keys -t live C-c
retry 5 palette_back "$work/palette-int" && ok "16 colours: the palette put back on Ctrl+C" || fail "palette not put back on Ctrl+C"
palette_start palette-stop
t send-keys -t live C-z
retry 5 suspended
retry 5 palette_back "$work/palette-stop" && ok "16 colours: the palette put back on Ctrl+Z" || fail "palette not put back on Ctrl+Z"
stopped_at=$(wc -c <"$work/palette-stop")
type_line "fg"
taken_again() { tail -c +"$stopped_at" "$work/palette-stop" | LC_ALL=C grep -qaF $'\e]4;0;rgb:00/00/00'; }
retry 5 taken_again && ok "16 colours: the palette taken again on fg" || fail "palette not taken again on fg"
retry 10 resumed && retry 10 pane_raw
t send-keys -t live C-c
retry 5 stopped
retry 5 palette_back "$work/palette-stop" && ok "16 colours: the palette put back on Ctrl+C after fg" || fail "palette not put back after fg"
# Where the terminal does not answer, or with --palette terminal, its palette is left alone.
palette_left() {  # palette_left NAME ARGS PREFIX
  t pipe-pane -t live
  t pipe-pane -o -t live "cat > $work/$1"
  start_alone 50 "--colours 16 $2" "$3"
  sleep 1.5
  t send-keys -t live C-c
  sleep 0.5
  ! LC_ALL=C grep -qaF $'\e]4;0;rgb' "$work/$1" && ! LC_ALL=C grep -qaF $'\e]104' "$work/$1"
}
palette_left palette-unasked "" "" && ok "16 colours: no answer, the palette left alone" || fail "palette set without an answer"
palette_left palette-own "--palette terminal" "sh $work/answer;" && ok "16 colours: --palette terminal leaves it alone" || fail "palette set with --palette terminal"
t pipe-pane -t live
type_line "clear"

# 3. Ctrl+C, recorded.
start_alone 1 "--record $work/interrupted.cast"
interrupt_and_check "running"
recording_closed interrupted && ok "Ctrl+C closes the recording" || fail "the recording after Ctrl+C ends: $(tail -c 120 "$work/interrupted.cast" | cat -v)"

# 4. Ctrl+Z suspends with the terminal restored; fg resumes and redraws; Ctrl+C then ends it.
start_alone
t send-keys -t live C-z
retry 5 suspended
type_line "stty -g > $work/suspended"
wait_file "$work/suspended" 5 && cmp -s "$work/before" "$work/suspended" && ok "Ctrl+Z restores the terminal" || fail "settings while suspended differ"
type_line "clear; fg"
redrawn() { t capture-pane -p -t live | grep -q "Stand by\|Presenting\|K E S T R E L\|WINDOW\|Including"; }
retry 10 redrawn && ok "fg redraws the screen" || fail "nothing drawn after fg"
interrupt_and_check "after fg"

# 5. SIGUSR1 (any signal whose default ends the process) hands the terminal back first.
signal_ends_it USR1 138

# 6. Started with SIGUSR1 ignored, it stays ignored; SIGTERM still ends it.
start_demo 1 "" 'trap "" USR1;'
retry 10 running
sleep 1
kill -USR1 "$(demo_pid)"
sleep 0.5
running && ok "an ignored SIGUSR1 stays ignored" || fail "ignored SIGUSR1 ended it"
kill -TERM "$(demo_pid)"
wait_file "$work/status" 10 && same_settings && ok "then SIGTERM restores the terminal" || fail "terminal after SIGTERM"

# 7. A stop from outside (kill -STOP), then fg: raw mode again, so keys move the bar at once.
start_alone 50
retry 30 menu_ready
# But first a second demo on the same terminal, started from outside its shell: refused with
# status 2 before it touches the terminal, and the first goes on.
pane_tty=$(t display -p -t live '#{pane_tty}')
TERM=tmux-256color timeout 20 "$demo" --speed 50 <"$pane_tty" >"$pane_tty" 2>"$work/second-err"
second=$?
if [ "$second" = 2 ] && grep -qxF "kestrel-demo: another program is running live on this terminal" "$work/second-err"; then
  ok "a second demo on the terminal is refused"
else
  fail "a second demo on the terminal: status $second, $(cat "$work/second-err")"
fi
running && pane_raw && menu_ready && ok "the first demo goes on" || fail "the first demo after the second was refused"
kill -STOP "$(demo_pid)"
retry 5 suspended
type_line "fg"
retry 10 resumed && retry 10 pane_raw
t send-keys -t live Down
bar_on_second() { t capture-pane -p -e -t live | sed -n 8p | grep -q '48;5;248'; }
if retry 5 bar_on_second; then ok "after kill -STOP and fg, Down moves the bar"; else fail "keys not taken after kill -STOP and fg: $(t capture-pane -p -t live | sed -n 8p)"; fi
t capture-pane -p -t live | grep -qF '^[[B' && fail "keys echoed after kill -STOP and fg" || ok "no keys echoed after kill -STOP and fg"

# 8. Ctrl+Z, a resize to under 20x5, fg: the size is read again; back to 84x27, the menu again.
t send-keys -t live C-z
retry 5 suspended
t resize-window -t live -x 79 -y 4
sleep 0.3
type_line "fg"
too_small_shown() { t capture-pane -p -t live | grep -q "at least 80x25; this one is 79x4"; }
if retry 5 too_small_shown; then ok "a resize while suspended is seen on fg"; else fail "after resize and fg: $(t capture-pane -p -t live | head -12 | tail -3)"; fi
t capture-pane -p -t live | grep -q "Ctrl+C to quit" && ok "the too-small message says how to quit" || fail "too-small message without a way out"
t resize-window -t live -x 84 -y 27
if retry 5 menu_ready; then ok "back at 84x27 the menu is drawn again"; else fail "menu not redrawn after growing"; fi
interrupt_and_check "after resizing"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
