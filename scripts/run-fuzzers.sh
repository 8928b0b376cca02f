#!/usr/bin/env bash
# Runs every fuzz target in BUILD_DIR for SECONDS each (or FUZZ_RUNS inputs each, when set),
# each on a corpus of its own that grows from run to run, and prints how many inputs each ran.
# The font reader's corpus starts from the console fonts installed, the PROXY header parser's
# from a header of each kind. Fails on any finding.
set -uo pipefail
build=${1:-build/fuzz}
seconds=${2:-60}
status=0
fonts="$build/corpus/psf-font-fuzz"
if [ ! -d "$fonts" ]; then
  mkdir -p "$fonts"
  for f in /usr/share/consolefonts/default8x16.psf.gz /usr/share/consolefonts/Lat2-Terminus16.psf.gz; do
    [ -f "$f" ] && zcat "$f" >"$fonts/$(basename "$f" .gz)"
  done
fi
# The PROXY header parser's corpus starts from a header of each kind.
headers="$build/corpus/proxy-header-fuzz"
if [ ! -d "$headers" ]; then
  mkdir -p "$headers"
  printf 'PROXY TCP4 203.0.113.7 192.0.2.1 40000 22\r\nSSH-2.0-x\r\n' >"$headers/v1-tcp4"
  printf 'PROXY TCP6 2001:db8::1 2001:db8::2 1 65535\r\n' >"$headers/v1-tcp6"
  printf 'PROXY UNKNOWN\r\n' >"$headers/v1-unknown"
  printf '\r\n\r\n\0\r\nQUIT\n\041\021\0\014\313\0\161\7\300\0\2\1\234\100\0\026' >"$headers/v2-tcp4"
  printf '\r\n\r\n\0\r\nQUIT\n\040\0\0\0' >"$headers/v2-local"
fi
limit="-max_total_time=$seconds"
[ -n "${FUZZ_RUNS:-}" ] && limit="-runs=$FUZZ_RUNS"
for target in "$build"/tests/fuzz/*-fuzz; do
  name=$(basename "$target")
  corpus="$build/corpus/$name"
  log="$build/$name.log"
  mkdir -p "$corpus"
  "$target" "$limit" -max_len=8192 -print_final_stats=1 "$corpus" >"$log" 2>&1
  result=$?
  runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo "?")
  if [ $result -eq 0 ]; then
    echo "fuzz: $name: $runs inputs, no finding"
  else
    echo "fuzz: $name: FINDING (exit $result), see $log"
    grep -E "ERROR|SUMMARY" "$log" | head -5
    status=1
  fi
done
exit $status
