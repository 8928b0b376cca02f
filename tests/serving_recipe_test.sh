#!/usr/bin/env bash
# docs/serving.md's recipe as it stands: Debian's haproxy runs docs/serving/haproxy.cfg (its
# addresses from the environment, as the file allows) in front of two kestrel-demo instances
# started at once with the command line of docs/serving/kestrel-demo@.service (its ports 0, its
# state folder a scratch one), both with --proxy-protocol. Two ssh callers (OpenSSH's client,
# from 127.0.0.11 and 127.0.0.12) come through the ssh frontend and a telnet caller (a few
# bytes of negotiation, from 127.0.0.13) through the telnet one; the instances' --log JSON lines
# must name each caller's address and port, never the balancer's, and both instances must get a
# caller. The unit passes systemd-analyze verify. Every wait is for a state, with a generous
# overall deadline; the test ends only what it started, by pid. Status 77 when haproxy, OpenSSH's
# client or python3 is missing (systemd-analyze too, after every other check).
set -u
demo=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
config="$root/docs/serving/haproxy.cfg"
unit="$root/docs/serving/kestrel-demo@.service"
haproxy=/usr/sbin/haproxy
work=$(mktemp -d)
failures=0 passes=0 missing=""
pids=()
# A process of the test's that has been waited for: no longer one to end.
forget() {
  local pid kept=()
  for pid in "${pids[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
  pids=("${kept[@]}")
}
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  exec 7>&- 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
ok() { echo "ok   $1"; passes=$((passes + 1)); }
fail() { echo "FAIL $1"; [ -f "$work/log" ] && tail -20 "$work/log"; failures=$((failures + 1)); }

for tool in "$haproxy" ssh python3; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
  echo "missing:$missing: 0 passed, 0 failed, 1 skipped"
  exit 77
fi

# Waits until the command succeeds: a state, not a time, is waited for. Every wait ends by one
# overall deadline, two minutes from the start, so that a run whose first wait fails still ends
# well within ctest's limit.
deadline=$((SECONDS + 120))
eventually() {
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
# The log lines of an event with each of the given "key":"value" texts (values as written).
lines_of() {
  local log=$1 event=$2
  shift 2
  local lines
  lines=$(grep -F "\"event\":\"$event\"" "$log" 2>/dev/null) || return 1
  for field in "$@"; do
    lines=$(grep -F "$field" <<<"$lines") || return 1
  done
  printf '%s\n' "$lines"
}
has_line() { lines_of "$@" >/dev/null; }
# Whether something listens on the loopback port (from the kernel's table: no connection made).
listening() {
  grep -qiE "^ *[0-9]+: 0100007F:$(printf '%04X' "$1") 00000000:0000 0A " /proc/net/tcp
}
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The configuration file as it stands is one haproxy takes, alone and after Debian's own.
if "$haproxy" -c -f "$config" >"$work/log" 2>&1; then ok "haproxy -c takes docs/serving/haproxy.cfg"; else fail "haproxy -c takes docs/serving/haproxy.cfg"; fi
if [ -f /etc/haproxy/haproxy.cfg ]; then
  if "$haproxy" -c -f /etc/haproxy/haproxy.cfg -f "$config" >"$work/log" 2>&1; then
    ok "haproxy -c takes it after /etc/haproxy/haproxy.cfg"
  else
    fail "haproxy -c takes it after /etc/haproxy/haproxy.cfg"
  fi
fi

# The instances' command line: the unit's ExecStart (its continued lines joined), with the
# program built here, its ports 0 and its state folder a scratch one.
exec_start=$(sed -n '/^ExecStart=/,/[^\\]$/p' "$unit" | sed 's/^ExecStart=//; s/\\$//' | tr -s ' \n' '  ')
state="$work/state"
mkdir -p "$state/kestrel-demo" && chmod 700 "$state/kestrel-demo"
read -ra instance <<<"$(sed "s|^ */usr/bin/kestrel-demo |$demo |; s|:22%i |:0 |; s|:23%i |:0 |; s|%S|$state|g" <<<"$exec_start")"
if [ "${instance[0]}" = "$demo" ] && grep -qF -- "--proxy-protocol" <<<"$exec_start" &&
   ! grep -qF "%" <<<"${instance[*]}"; then
  ok "the unit's command line: $exec_start"
else
  fail "the unit's command line has the program, --proxy-protocol and nothing left to substitute: ${instance[*]}"
fi

# Both instances at once, as systemd starts them at boot: the first start makes the one host key.
for i in 1 2; do
  "${instance[@]}" --log "$work/instance$i.log" >"$work/instance$i.out" 2>&1 &
  pids+=($!)
  eval "instance${i}_pid=$!"
done
ports_of() {  # ports_of INSTANCE PROTOCOL: the port its log says it listens on
  sed -n "s|.*\"event\":\"listen\",\"url\":\"$2://127\\.0\\.0\\.1:\\([0-9]*\\)\".*|\\1|p" "$work/instance$1.log" 2>/dev/null
}
both_listen() { [ -n "$(ports_of 1 ssh)" ] && [ -n "$(ports_of 1 telnet)" ] && [ -n "$(ports_of 2 ssh)" ] && [ -n "$(ports_of 2 telnet)" ]; }
if eventually both_listen; then
  ok "both instances listen for ssh and telnet"
else
  cat "$work"/instance*.out >"$work/log"
  fail "both instances listen for ssh and telnet"
fi
fingerprint() { sed -n 's/.*"event":"host key",.*"fingerprint":"\([^"]*\)".*/\1/p' "$work/instance$1.log"; }
if [ -n "$(fingerprint 1)" ] && [ "$(fingerprint 1)" = "$(fingerprint 2)" ] &&
   [ "$(cat "$work"/instance*.log | grep -c '"event":"host key made"')" = 1 ]; then
  ok "the instances show callers one host key, made by one of them"
else
  fail "the instances show callers one host key, made by one of them"
fi

# haproxy in the foreground with the file as it stands, its addresses from the environment.
ssh_front=$(free_port) telnet_front=$(free_port)
KESTREL_SSH_BIND="127.0.0.1:$ssh_front" KESTREL_TELNET_BIND="127.0.0.1:$telnet_front" \
  KESTREL_SSH_1="127.0.0.1:$(ports_of 1 ssh)" KESTREL_SSH_2="127.0.0.1:$(ports_of 2 ssh)" \
  KESTREL_TELNET_1="127.0.0.1:$(ports_of 1 telnet)" KESTREL_TELNET_2="127.0.0.1:$(ports_of 2 telnet)" \
  "$haproxy" -db -f "$config" </dev/null >"$work/haproxy.out" 2>&1 &
haproxy_pid=$!
pids+=("$haproxy_pid")
if eventually listening "$ssh_front" && eventually listening "$telnet_front"; then
  ok "haproxy listens on both frontends"
else
  cp "$work/haproxy.out" "$work/log"
  fail "haproxy listens on both frontends"
fi

# A session's start in either instance's log with these fields: the instance's number.
started_in() {
  local i
  for i in 1 2; do
    has_line "$work/instance$i.log" start "$@" && echo "$i" && return 0
  done
  return 1
}
# An ssh caller from an address of the loopback, with a terminal (-tt) and its input held open.
mkfifo "$work/input"
exec 7<>"$work/input"
ssh_caller() {
  HOME="$work" TERM=xterm-256color ssh -F /dev/null -o StrictHostKeyChecking=no \
    -o UserKnownHostsFile=/dev/null -o GlobalKnownHostsFile=/dev/null -o LogLevel=ERROR \
    -o BatchMode=yes -o IdentityAgent=none -o ConnectTimeout=30 -p "$ssh_front" -l visitor \
    -b "$1" -tt 127.0.0.1 <"$work/input" >"$work/ssh-$1.out" 2>&1 &
  pids+=($!)
  eval "ssh_${1//./_}=$!"
}
first="" second=""
ssh_caller 127.0.0.11
if eventually started_in '"protocol":"ssh"' '"address":"127.0.0.11"' >/dev/null; then
  first=$(started_in '"protocol":"ssh"' '"address":"127.0.0.11"')
  ok "an ssh caller through haproxy: instance $first logs its start with its address, 127.0.0.11"
else
  cp "$work/ssh-127.0.0.11.out" "$work/log"
  fail "an ssh caller through haproxy: an instance logs its start with its address, 127.0.0.11"
fi
# With the first caller's session open, the instance with fewer connections takes the next.
ssh_caller 127.0.0.12
if eventually started_in '"protocol":"ssh"' '"address":"127.0.0.12"' >/dev/null; then
  second=$(started_in '"protocol":"ssh"' '"address":"127.0.0.12"')
  ok "a second ssh caller: instance $second logs its start with its address, 127.0.0.12"
else
  cp "$work/ssh-127.0.0.12.out" "$work/log"
  fail "a second ssh caller: an instance logs its start with its address, 127.0.0.12"
fi
if [ -n "$first" ] && [ -n "$second" ] && [ "$first" != "$second" ]; then
  ok "both instances get callers"
else
  fail "both instances get callers (the first in ${first:-none}, the second in ${second:-none})"
fi

# A telnet caller from 127.0.0.13: it answers the server's questions for its size (NAWS) and
# type (TTYPE), refuses every other option, prints its own port, and reads until it is ended.
python3 - "$telnet_front" >"$work/telnet.out" 2>&1 <<'PY' &
import socket, sys
IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
NAWS, TTYPE, ECHO, SGA = 31, 24, 1, 3
s = socket.socket()
s.bind(("127.0.0.13", 0))
s.connect(("127.0.0.1", int(sys.argv[1])))
print(s.getsockname()[1], flush=True)
def answer(command, option):
    if command == DO and option == NAWS:
        return bytes([IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE])
    if command == DO and option == TTYPE:
        return bytes([IAC, WILL, TTYPE])
    if command == DO:
        return bytes([IAC, WONT, option])
    if command == WILL:
        return bytes([IAC, DO if option in (ECHO, SGA) else DONT, option])
    return b""
state, command, sub = "data", 0, bytearray()
while True:
    data = s.recv(4096)
    if not data:
        break
    for byte in data:
        if state == "data":
            state = "iac" if byte == IAC else "data"
        elif state == "iac":
            if byte in (DO, DONT, WILL, WONT):
                state, command = "option", byte
            elif byte == SB:
                state, sub = "sub", bytearray()
            else:
                state = "data"
        elif state == "option":
            s.sendall(answer(command, byte))
            state = "data"
        elif state == "sub":
            if byte == IAC:
                state = "sub-iac"
            else:
                sub.append(byte)
        elif state == "sub-iac":
            if byte == SE:
                if bytes(sub[:2]) == bytes([TTYPE, 1]):  # SEND: the type, IS xterm
                    s.sendall(bytes([IAC, SB, TTYPE, 0]) + b"xterm" + bytes([IAC, SE]))
                state = "data"
            else:
                sub.append(byte)
                state = "sub"
PY
telnet_pid=$!
pids+=("$telnet_pid")
telnet_port() { head -1 "$work/telnet.out" | grep -xE '[0-9]+'; }
if eventually telnet_port >/dev/null &&
   eventually started_in '"protocol":"telnet"' '"address":"127.0.0.13"' "\"port\":$(telnet_port)," >/dev/null; then
  where=$(started_in '"protocol":"telnet"' '"address":"127.0.0.13"')
  ok "a telnet caller through haproxy: instance $where logs its address and port, 127.0.0.13:$(telnet_port)"
  if lines_of "$work/instance$where.log" start '"address":"127.0.0.13"' | grep -qF '"term":"xterm","columns":80,"rows":25'; then
    ok "the telnet caller's type and size came through: xterm, 80x25"
  else
    fail "the telnet caller's type and size came through: xterm, 80x25"
  fi
else
  cp "$work/telnet.out" "$work/log"
  fail "a telnet caller through haproxy: an instance logs its address and port, 127.0.0.13"
fi
# No session is the balancer's: every start names a caller's address.
if cat "$work"/instance*.log | grep -F '"event":"start"' | grep -qF '"address":"127.0.0.1"'; then
  fail "no session start names the balancer's address, 127.0.0.1"
else
  ok "no session start names the balancer's address, 127.0.0.1"
fi

# The callers leave: each session's end is logged with the caller's address.
for caller in ssh_127_0_0_11 ssh_127_0_0_12 telnet_pid; do
  kill -TERM "${!caller}" 2>/dev/null
  wait "${!caller}" 2>/dev/null
  forget "${!caller}"
done
ended_everywhere() {
  local address
  for address in 127.0.0.11 127.0.0.12 127.0.0.13; do
    cat "$work"/instance*.log | grep -F '"event":"end"' | grep -qF "\"address\":\"$address\"" || return 1
  done
}
if eventually ended_everywhere; then ok "each caller's leaving ends its session, logged with its address"; else fail "each caller's leaving ends its session, logged with its address"; fi

# SIGTERM stops each instance: it logs the stop and exits with status 0.
for i in 1 2; do
  pid_var="instance${i}_pid"
  kill -TERM "${!pid_var}"
  wait "${!pid_var}"
  status=$?
  forget "${!pid_var}"
  if [ "$status" -eq 0 ] && has_line "$work/instance$i.log" stopped; then
    ok "instance $i stops at SIGTERM with status 0, logging it"
  else
    cp "$work/instance$i.out" "$work/log"
    fail "instance $i stops at SIGTERM with status 0, logging it"
  fi
done
kill -TERM "$haproxy_pid" 2>/dev/null
wait "$haproxy_pid" 2>/dev/null
forget "$haproxy_pid"

# The unit is one systemd takes (the program's path the one built here, an instance named).
if command -v systemd-analyze >/dev/null 2>&1; then
  mkdir -p "$work/units"
  sed "s|/usr/bin/kestrel-demo|$demo|" "$unit" >"$work/units/kestrel-demo@01.service"
  if systemd-analyze verify --man=no "$work/units/kestrel-demo@01.service" >"$work/log" 2>&1 && [ ! -s "$work/log" ]; then
    ok "systemd-analyze verify finds nothing to say of the unit"
  else
    fail "systemd-analyze verify finds nothing to say of the unit"
  fi
else
  missing="systemd-analyze"
fi

if [ -n "$missing" ]; then
  echo "$passes passed, $failures failed, 1 skipped ($missing missing)"
  [ "$failures" -eq 0 ] && exit 77
  exit 1
fi
echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
