#!/usr/bin/env bash
# The Windows .zip alone builds programs: the windows preset's cpack makes it from the Windows
# build, it is unpacked into a scratch folder, and examples/hello is built on that folder alone
# (no giflib or libpng but the ones the zip carries; mingw-w64's own root for the C++ library)
# with mingw-w64's x86_64-w64-mingw32-g++-posix, through CMake (find_package) and through
# pkg-config, then each build runs headless under wine and its snapshot is checked. Status 77
# when a tool it needs is missing.
#   zip_package_test.sh SOURCE BUILD WINE
set -u
source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
wine=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 passes=0 missing=""
ok() { echo "ok   $1"; passes=$((passes + 1)); }
fail() { echo "FAIL $1"; [ -f "$work/log" ] && tail -20 "$work/log"; failures=$((failures + 1)); }
check() {  # check NAME COMMAND...: ok when the command succeeds
  local name=$1
  shift
  if "$@" >"$work/log" 2>&1; then ok "$name"; else fail "$name"; fi
}

mingw=x86_64-w64-mingw32
for tool in cmake cpack pkg-config $mingw-g++-posix $mingw-gcc-posix; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
  echo "missing:$missing: 0 passed, 0 failed, 1 skipped"
  exit 77
fi

# The zip, as make package PACKAGE_PRESETS=windows makes it (the windows preset's CPack
# settings), into a folder of the test's own.
check "cpack makes the zip" cpack --config "$build/CPackConfig.cmake" -B "$work/packages"
zip=$(find "$work/packages" -maxdepth 1 -name 'kestrel-*-win64.zip' | head -1)
if [ -n "$zip" ]; then ok "made $(basename "$zip")"; else fail "made kestrel-VERSION-win64.zip"; fi
mkdir -p "$work/unpacked"
check "the zip unpacks" bash -c "cd '$work/unpacked' && cmake -E tar xf '$zip'"
root=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d | head -1)
for f in bin/kestrel-demo.exe include/kestrel/kestrel.h lib/libkestrel_capture.a \
         lib/libkestrel_wincon.a lib/cmake/kestrel/kestrelConfig.cmake lib/pkgconfig/kestrel.pc \
         lib/kestrel/libz.a lib/kestrel/libgif.a lib/kestrel/libpng16.a \
         share/doc/kestrel/third-party/zlib.txt share/doc/kestrel/third-party/giflib.txt \
         share/doc/kestrel/third-party/libpng.txt; do
  if [ -n "$root" ] && [ -f "$root/$f" ]; then ok "the zip holds $f"; else fail "the zip holds $f"; fi
done

# A run of hello with Down, Enter (Green) and a key: the choice in the second window.
hello_works() {
  local program=$1 snaps=$2
  "$wine" "$program" --headless --keys "down enter x" --snapshots "$snaps" \
    --snapshot-format bin,txt >"$work/log" 2>&1 || return 1
  grep -q "You chose Green" "$snaps/0003.txt" || return 1
  # Row 17, column 30 of the choice window: attribute 47 (white on green), from the BIN cells.
  [ "$(od -An -tu1 -j $((((17 - 1) * 80 + 30 - 1) * 2 + 1)) -N1 "$snaps/0003.bin" | tr -d ' ')" = 47 ]
}

# A user's toolchain file for mingw-w64: libraries, headers and packages looked for only in the
# roots it names, here mingw-w64's own and the unpacked zip.
cat >"$work/mingw.cmake" <<CMAKE
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER $mingw-gcc-posix)
set(CMAKE_CXX_COMPILER $mingw-g++-posix)
set(CMAKE_FIND_ROOT_PATH /usr/$mingw "$root")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
CMAKE
if cmake -S "$source/examples/hello" -B "$work/hello" -DCMAKE_TOOLCHAIN_FILE="$work/mingw.cmake" \
     -DCMAKE_BUILD_TYPE=Release >"$work/log" 2>&1 &&
   cmake --build "$work/hello" >>"$work/log" 2>&1; then
  ok "examples/hello built on the zip with CMake"
  if hello_works "$work/hello/hello.exe" "$work/s1"; then ok "the CMake build runs"; else fail "the CMake build runs"; fi
else
  fail "examples/hello built on the zip with CMake"
fi

# pkg-config looks in the zip alone.
if flags=$(PKG_CONFIG_LIBDIR="$root/lib/pkgconfig" PKG_CONFIG_PATH="" pkg-config --cflags --libs kestrel 2>"$work/log") &&
   $mingw-g++-posix -std=c++20 -O2 "$source/examples/hello/hello.cpp" -o "$work/hello-pc.exe" \
     $flags -static >"$work/log" 2>&1; then
  ok "examples/hello built on the zip with pkg-config"
  if hello_works "$work/hello-pc.exe" "$work/s2"; then ok "the pkg-config build runs"; else fail "the pkg-config build runs"; fi
else
  fail "examples/hello built on the zip with pkg-config"
fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
