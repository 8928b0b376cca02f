#!/usr/bin/env bash
# Runs a Windows program under wine with a console: wine makes one for a program whose input
# is a terminal, so the program is started on a pseudo-terminal (script) with its output and
# errors sent to a file, which is printed afterwards. What the console shows goes to the
# pseudo-terminal and is dropped. The program's exit status is this script's.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp)
trap 'rm -f "$out"' EXIT
command=$(printf '%q ' "$here/wine-run.sh" "$@")
script -qec "exec $command >$(printf '%q' "$out") 2>&1" /dev/null </dev/null >/dev/null
status=$?
cat "$out"
exit $status
