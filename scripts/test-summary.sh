#!/usr/bin/env bash
# The end of make test: each line of FILE ("NAME: N passed, N failed", one a build or script that
# ran, as scripts/ctest-no-skips.sh and others wrote them), then their sum alone on the last line.
# Fails when any failed or none ran.
set -u
file=$1
if [ ! -s "$file" ]; then
  echo "no test counts were written to $file"
  echo "0 passed, 1 failed"
  exit 1
fi
cat "$file"
awk '{
  for (i = 1; i < NF; i++) {
    if ($(i + 1) ~ /^passed,?$/) passed += $i
    if ($(i + 1) ~ /^failed,?$/) failed += $i
  }
} END { printf "%d passed, %d failed\n", passed, failed; exit failed > 0 }' "$file"
