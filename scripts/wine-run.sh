#!/usr/bin/env bash
# Runs a Windows program under wine, as the windows preset's CMAKE_CROSSCOMPILING_EMULATOR (ctest
# runs every test program through it): wine's messages off, and a wine prefix of the build's own
# (build/windows/wine, or KESTREL_WINEPREFIX), made at the first run, once for all that start
# together.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${KESTREL_WINEPREFIX:-$root/build/windows/wine}
export WINEDEBUG=-all
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$wine" wineboot --init >/dev/null 2>&1 </dev/null || true
      # wineboot returns before its registry is written out: wait for the prefix's server.
      wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
      "$wineserver" -w || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec "$wine" "$@"
