#!/usr/bin/env bash
# Builds the demo for the web browser into build/web: the program compiled to WebAssembly by
# Debian's emscripten, the page, and the web terminal's files from the npm package (pinned by
# web/package-lock.json). The folder works from any static server, with no special headers.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${WEB_DIR:-build/web}
mkdir -p "$out"
# Debian's emscripten runs its JavaScript tools with node and finds their modules there.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
export NODE_OPTIONS="--no-experimental-fetch${NODE_OPTIONS:+ $NODE_OPTIONS}"
[ -d web/node_modules/@xterm/xterm ] || (cd web && npm ci --no-audit --no-fund --loglevel=error)

sources=(
  pc/src/machine.cpp pc/src/platform.cpp pc/src/console.cpp pc/src/cp437.cpp
  screen/src/screen.cpp window/src/window.cpp window/src/box.cpp menu/src/menu.cpp menu/src/toolkit.cpp
  term/src/frame.cpp term/src/screen_writer.cpp term/src/input_parser.cpp term/src/governor.cpp
  term/src/session.cpp
  demo/src/program.cpp demo/src/opening.cpp demo/src/tour.cpp demo/src/menus.cpp
  web/web_main.cpp
)
includes=()
for layer in pc screen window menu term tty capture run demo; do includes+=(-I "$layer/include"); done

flags=(-std=c++20 -O2 -fexceptions -Wall -Wextra "${includes[@]}")
# Each source on its own, as many at once as there are cores, then one link.
objects="$out/objects"
mkdir -p "$objects"
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -I{} sh -c \
  'em++ "$@" -c "{}" -o "'"$objects"'/$(echo "{}" | tr / _).o"' sh "${flags[@]}"
em++ "${flags[@]}" \
  -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536 -sALLOW_MEMORY_GROWTH=1 -sENVIRONMENT=web \
  -sEXPORTED_FUNCTIONS=_main,_kestrel_start -sEXPORTED_RUNTIME_METHODS=ccall \
  "$objects"/*.o -o "$out/kestrel-demo.js"
rm -rf "$objects"
cp web/index.html web/page.js "$out/"
cp web/node_modules/@xterm/xterm/lib/xterm.js web/node_modules/@xterm/xterm/css/xterm.css "$out/"
echo "make web: $out/index.html (serve the folder, e.g. python3 -m http.server -d $out)"
