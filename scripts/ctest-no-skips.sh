#!/usr/bin/env bash
# Runs ctest with the arguments given, and fails when any test was skipped: after make test has
# installed everything, a skip means a test did not run that should have.
set -uo pipefail
log=$(mktemp)
trap 'rm -f "$log"' EXIT
ctest "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
[ "$status" -ne 0 ] && exit "$status"
if grep -qE '\*\*\*Skipped|Not Run' "$log"; then
  echo "ctest-no-skips: these tests were skipped although everything they need was installed:" >&2
  grep -E '\*\*\*Skipped|Not Run' "$log" >&2
  exit 1
fi
