#!/usr/bin/env bash
# docs/guide.md works as written: every fenced block is taken from it and used in order, in a
# folder of its own with HOME there. A block whose info string names a file (```cpp app/app.cpp)
# is that file; the sh blocks are run there in one shell (```sh checkout: in the checkout), and
# stop at the first command that fails; the lines of a ```sh live block need a terminal and are
# each run with --help added, which checks their options; a cpp block with no name is a piece of
# a program: it is compiled in a function and run headless with keys and a time limit; a text
# or cmake block with no name is output or a part of a file, and is left alone; a ```sh windows
# block needs mingw-w64 and is only shown here (make test-windows builds and tests the Windows
# build). The first sh block installs KESTREL with make install, as a user does; the web
# section's blocks build the page under emscripten's toolchain, from the project outside the
# checkout with the checkout pulled in and with KESTREL installed for the browser (make
# install-web, from the web build that make test makes first), with no NODE_PATH set.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
guide="$root/docs/guide.md"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 passes=0
ok() { echo "ok   $1"; passes=$((passes + 1)); }
fail() { echo "FAIL $1"; [ -f "$work/log" ] && tail -30 "$work/log"; failures=$((failures + 1)); }

# The blocks, one file each: NNN, its language, and its name or role.
mkdir -p "$work/blocks" "$work/home"
awk -v dir="$work/blocks" '
  /^ *```/ {
    if (!inside) {
      inside = 1; n++; info = $0; sub(/^ *```/, "", info)
      split(info, part, " "); lang = part[1]; name = part[2]
      file = sprintf("%s/%03d", dir, n); print lang > (file ".lang"); print name > (file ".name")
      indent = match($0, /[^ ]/) - 1; printf "" > (file ".text"); next
    }
    inside = 0; next
  }
  inside { print substr($0, indent + 1) >> (file ".text") }
' "$guide"
count=$(ls "$work/blocks"/*.lang | wc -l)
echo "the guide has $count blocks"

# The named files first: a build may use a file that a later section shows.
for lang in "$work"/blocks/*.lang; do
  b=${lang%.lang}
  name=$(cat "$b.name")
  [ -n "$name" ] && [ "$name" != checkout ] && [ "$name" != live ] || continue
  mkdir -p "$(dirname "$work/home/$name")"
  cp "$b.text" "$work/home/$name"
done

export HOME="$work/home" KESTREL_CHECKOUT="$root"
# emscripten's tools find their node modules without help, as a user's shell has none.
unset NODE_PATH
# The sh blocks in order in one shell, so that what one exports the next has.
script="$work/script.sh"
echo 'set -e; cd "$HOME"' >"$script"
fragments=0
for lang in "$work"/blocks/*.lang; do
  b=${lang%.lang}
  l=$(cat "$lang") name=$(cat "$b.name") id=$(basename "$b")
  case "$l:$name" in
    sh:checkout)
      { echo "echo '--- block $id (in the checkout)'"; echo "(cd \"\$KESTREL_CHECKOUT\""; cat "$b.text"; echo ")"; } >>"$script" ;;
    sh:windows)
      echo "echo '--- block $id (windows: needs mingw-w64, not run here; make test-windows builds it)'" >>"$script" ;;
    sh:live)
      echo "echo '--- block $id (live, each line with --help)'" >>"$script"
      grep -v '^ *$' "$b.text" | sed 's/ *#.*$//; s/$/ --help >\/dev\/null/' >>"$script" ;;
    sh:)
      { echo "echo '--- block $id'"; cat "$b.text"; } >>"$script" ;;
    cpp:)
      # A piece of a program: in a function, run headless with keys enough for its menus.
      fragments=$((fragments + 1))
      f="$work/fragment$fragments"
      {
        echo '#include <kestrel/kestrel.h>'
        echo 'using namespace kestrel;'
        echo 'static void Fragment() {'
        cat "$b.text"
        echo '}'
        echo 'int main(int argc, char** argv) {'
        echo '  return RunMain(argc, argv, ProgramInfo{"fragment", "1", "A block of the guide."}, Fragment);'
        echo '}'
      } >"$f.cpp"
      {
        echo "echo '--- block $id (a piece of a program)'"
        echo "c++ -std=c++20 -Wall -Wextra -Werror \"$f.cpp\" \$(pkg-config --cflags --libs kestrel) -o \"$f\""
        echo "s=0; \"$f\" --headless --keys 'down enter esc esc esc esc' --time-limit 60 || s=\$?"
        echo "[ \$s -eq 0 ] || [ \$s -eq 3 ]"
      } >>"$script" ;;
  esac
done
echo 'echo "--- every block ran"' >>"$script"

if bash "$script" >"$work/log" 2>&1; then
  ok "every block of the guide builds and runs ($count blocks, $fragments pieces of programs)"
else
  fail "a block of the guide fails: $(grep -- '^--- block' "$work/log" | tail -1)"
fi
# What the blocks say they make is there.
for made in .local/lib/pkgconfig/kestrel.pc .local/bin/kestrel-demo app/build/app app/app-pc \
            vendored/build/app tested/golden/green.screen app/run.gif served/served served/host_key \
            web/build/web/index.html web/build/web/app.js \
            .local/kestrel-web/lib/cmake/kestrel/web/facts.json web/build-pkg/web/index.html; do
  if [ -e "$HOME/$made" ]; then ok "made $made"; else fail "made $made"; fi
done
# The pages are Release-sized with no build type named: about 150 KB of wasm, not 1.2 MB.
for wasm in web/build/web/app.wasm web/build-pkg/web/app.wasm; do
  size=$(stat -c %s "$HOME/$wasm" 2>/dev/null || echo 0)
  if [ "$size" -gt 0 ] && [ "$size" -lt 400000 ]; then ok "$wasm is Release-sized ($size bytes)"; else fail "$wasm is Release-sized ($size bytes)"; fi
done
echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
