#!/usr/bin/env bash
# Runs ctest with the arguments given, and fails when any test was skipped: after make test has
# installed everything, a skip means a test did not run that should have.
#
# With KESTREL_TEST_COUNTS=FILE in the environment, a line "NAME: N passed, N failed" is added to
# FILE for the run (NAME: the --preset given, else the build folder), from ctest's summary; the
# Makefile's test-summary prints them at the end of make test.
set -uo pipefail
log=$(mktemp)
trap 'rm -f "$log"' EXIT
ctest "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
if [ -n "${KESTREL_TEST_COUNTS:-}" ]; then
  name=
  previous=
  for arg in "$@"; do
    case "$previous:$arg" in
      --preset:*) name=$arg ;;
      *:--preset=*) name=${arg#--preset=} ;;
      --test-dir:*) [ -z "$name" ] && name=$arg ;;
    esac
    previous=$arg
  done
  # "100% tests passed, 0 tests failed out of 243"; no summary at all (a build that did not run)
  # counts as one failure.
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [ -n "$summary" ]; then
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$summary")
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
    passed=$((total - failed))
  else
    passed=0 failed=1
  fi
  mkdir -p "$(dirname "$KESTREL_TEST_COUNTS")"
  echo "${name:-ctest}: $passed passed, $failed failed" >>"$KESTREL_TEST_COUNTS"
fi
[ "$status" -ne 0 ] && exit "$status"
if grep -qE '\*\*\*Skipped|Not Run' "$log"; then
  echo "ctest-no-skips: these tests were skipped although everything they need was installed:" >&2
  grep -E '\*\*\*Skipped|Not Run' "$log" >&2
  exit 1
fi
