#!/usr/bin/env bash
# The Windows build's libraries that Debian has no mingw-w64 package of: giflib and libpng from
# their Debian source packages (apt-get source), GoogleTest from /usr/src/googletest (package
# googletest), each cross-compiled with mingw-w64 as a static library into one prefix, where the
# windows preset finds them, with CLI11's headers (zlib is Debian's libz-mingw-w64-dev) and the
# three libraries' notices in share/doc. Safe to run again: what is there already is kept.
#   windows-deps.sh fetch   the sources into build/windows-deps/src (a deb-src entry for the
#                           archive of apt's deb entries added where apt has none)
#   windows-deps.sh build   fetch, then build and install into build/windows-deps/prefix
set -euo pipefail

action=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
deps=$root/build/windows-deps
src=$deps/src
prefix=$deps/prefix
toolchain=$root/cmake/mingw-w64-posix.cmake
jobs=${JOBS:-2}

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

# apt-get source needs a deb-src entry: one for every deb entry of the deb822 files, the same
# archives and suites, where apt has none.
add_deb_src() {
  if grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return
  fi
  echo "windows-deps: adding deb-src entries to apt (/etc/apt/sources.list.d/kestrel-deb-src.*)"
  local f entries=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && entries+=$(sed 's/^Types: *deb$/Types: deb-src/' "$f")$'\n\n'
  done
  [ -n "$entries" ] &&
    printf '%s' "$entries" | $sudo tee /etc/apt/sources.list.d/kestrel-deb-src.sources >/dev/null
  if grep -qs '^deb ' /etc/apt/sources.list; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list |
      $sudo tee /etc/apt/sources.list.d/kestrel-deb-src.list >/dev/null
  fi
  $sudo apt-get update -qq
}

fetch() {
  mkdir -p "$src"
  if compgen -G "$src/giflib-*/gif_lib.h" >/dev/null && compgen -G "$src/libpng1.6-*/png.h" >/dev/null; then
    return
  fi
  command -v dpkg-source >/dev/null || { echo "windows-deps: apt-get source needs dpkg-dev" >&2; exit 1; }
  add_deb_src
  echo "windows-deps: fetching the giflib and libpng sources (apt-get source)"
  local pkg version
  for pkg in giflib libpng1.6; do
    # The newest version first; where an archive's index names a version that it cannot hand
    # out, the next one down.
    for version in $(apt-cache showsrc "$pkg" | sed -n 's/^Version: //p' | sort -Vru); do
      if (cd "$src" && apt-get source -qq "$pkg=$version" >/dev/null 2>&1); then
        break
      fi
      echo "windows-deps: $pkg $version could not be fetched; trying the next version"
    done
  done
  compgen -G "$src/giflib-*/gif_lib.h" >/dev/null && compgen -G "$src/libpng1.6-*/png.h" >/dev/null
}

cmake_build() {  # name source-dir cmake-args...
  local name=$1 dir=$2
  shift 2
  cmake -S "$dir" -B "$deps/build/$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix" \
    "$@" >/dev/null
  cmake --build "$deps/build/$name" -j "$jobs" >/dev/null
  cmake --install "$deps/build/$name" >/dev/null
}

build() {
  fetch
  mkdir -p "$prefix/include" "$prefix/lib"
  if [ ! -f "$prefix/lib/libgif.a" ]; then
    echo "windows-deps: building giflib"
    local gif
    gif=$(compgen -G "$src/giflib-*/gif_lib.h" | head -1)
    gif=$(dirname "$gif")
    rm -rf "$deps/build/giflib" && mkdir -p "$deps/build/giflib" && cp -r "$gif/." "$deps/build/giflib"
    make -s -C "$deps/build/giflib" -j "$jobs" libgif.a CC=x86_64-w64-mingw32-gcc-posix \
      AR=x86_64-w64-mingw32-ar OFLAGS=-O2 >/dev/null
    cp "$deps/build/giflib/gif_lib.h" "$prefix/include/"
    cp "$deps/build/giflib/libgif.a" "$prefix/lib/"
  fi
  if [ ! -f "$prefix/lib/libpng16.a" ]; then
    echo "windows-deps: building libpng"
    local png
    png=$(compgen -G "$src/libpng1.6-*/png.h" | head -1)
    cmake_build libpng "$(dirname "$png")" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
      -DPNG_EXECUTABLES=OFF -Dld-version-script=OFF
  fi
  if [ ! -f "$prefix/share/cmake/CLI11/CLI11Config.cmake" ]; then
    # CLI11 is headers alone: Debian's libcli11-dev, copied so that no host header is looked in.
    mkdir -p "$prefix/share/cmake"
    cp -r /usr/include/CLI "$prefix/include/"
    cp -r /usr/share/cmake/CLI11 "$prefix/share/cmake/"
  fi
  # The notices of zlib, giflib and libpng, which the Windows package carries beside their
  # archives (cmake/KestrelBundledLibraries.cmake).
  mkdir -p "$prefix/share/doc/zlib" "$prefix/share/doc/giflib" "$prefix/share/doc/libpng"
  cp /usr/share/doc/libz-mingw-w64-dev/copyright "$prefix/share/doc/zlib/"
  cp "$(dirname "$(compgen -G "$src/giflib-*/gif_lib.h" | head -1)")/COPYING" "$prefix/share/doc/giflib/"
  cp "$(dirname "$(compgen -G "$src/libpng1.6-*/png.h" | head -1)")/LICENSE" "$prefix/share/doc/libpng/"
  if [ ! -f "$prefix/lib/libgtest.a" ]; then
    echo "windows-deps: building GoogleTest"
    cmake_build googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  fi
}

case "$action" in
  fetch) fetch ;;
  build) build ;;
  *) echo "windows-deps: unknown action '$action' (fetch or build)" >&2; exit 2 ;;
esac
