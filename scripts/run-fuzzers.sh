#!/usr/bin/env bash
# Runs every fuzz target in BUILD_DIR for SECONDS each (or FUZZ_RUNS inputs each, when set),
# each on a corpus of its own that grows from run to run, and prints how many inputs each ran.
# The font reader's corpus starts from the console fonts installed. Fails on any finding.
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
