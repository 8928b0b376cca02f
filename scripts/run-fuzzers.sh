#!/usr/bin/env bash
# Runs every fuzz target in BUILD_DIR for SECONDS each, each on a corpus of its own that
# grows from run to run, and prints how many inputs each ran. Fails on the first finding.
set -uo pipefail
build=${1:-build/fuzz}
seconds=${2:-60}
status=0
for target in "$build"/tests/fuzz/*-fuzz; do
  name=$(basename "$target")
  corpus="$build/corpus/$name"
  log="$build/$name.log"
  mkdir -p "$corpus"
  "$target" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 "$corpus" >"$log" 2>&1
  result=$?
  runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo "?")
  if [ $result -eq 0 ]; then
    echo "fuzz: $name: $runs inputs in $seconds s, no finding"
  else
    echo "fuzz: $name: FINDING (exit $result), see $log"
    grep -E "ERROR|SUMMARY" "$log" | head -5
    status=1
  fi
done
exit $status
