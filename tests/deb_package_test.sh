#!/usr/bin/env bash
# make package makes what it says, and the packages work where they are unpacked: the two .debs
# are unpacked with dpkg -x into a scratch root, examples/hello is built against that root with
# CMake and with pkg-config and run headless, and so is a program on kestrel::Serve
# (tests/served), which serves and stops; the packaged kestrel-demo runs, the packages declare
# what they need (each library the demo is linked with, also where the build has no
# dpkg-shlibdeps, and each development package the pkg-config file requires), each copyright
# file gives the MIT licence, lintian finds no error in them, make package prints no CMake
# warning, and the source tarball holds every file git tracks, LICENSE among them, and nothing
# else (an untracked file put in the checkout meanwhile left out, and no build output). make
# package builds the install preset in build/install, which make install shares (the test holds
# the build-install lock). Status 77 when a tool it needs is missing (lintian included, after
# every other check).
set -u
source=$(cd "$1" && pwd)
work=$(mktemp -d)
# A file in the checkout that Git does not track, there while make package runs (and removed at
# the end however the test ends): the source tarball must not hold it.
untracked=""
if [ -n "$(git -C "$source" ls-files 2>/dev/null | head -1)" ]; then
  untracked="$source/untracked-by-the-package-test-$$"
  [ -e "$untracked" ] && untracked=""
fi
trap 'rm -rf "$work"; [ -n "$untracked" ] && rm -f "$untracked"' EXIT
failures=0 passes=0 missing=""
ok() { echo "ok   $1"; passes=$((passes + 1)); }
fail() { echo "FAIL $1"; [ -f "$work/log" ] && tail -20 "$work/log"; failures=$((failures + 1)); }
check() {  # check NAME COMMAND...: ok when the command succeeds
  local name=$1
  shift
  if "$@" >"$work/log" 2>&1; then ok "$name"; else fail "$name"; fi
}

for tool in make cmake c++ dpkg dpkg-deb readelf ldd file pkg-config tar gzip; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
  echo "missing:$missing: 0 passed, 0 failed, 1 skipped"
  exit 77
fi

version=$(sed -n 's/^  VERSION \([0-9.]*\)$/\1/p' "$source/CMakeLists.txt" | head -1)
packages="$source/build/packages"
rm -f "$packages"/*.deb "$packages"/*.tar.gz
# The Linux packages only: the Windows zip comes from the Windows build, which make test-windows
# builds and tests.
[ -n "$untracked" ] && echo "not tracked: left out of the source tarball" >"$untracked"
if make -C "$source" package PACKAGE_PRESETS=install JOBS="${KESTREL_TEST_JOBS:-4}" >"$work/log" 2>&1; then ok "make package"; else fail "make package"; fi
[ -n "$untracked" ] && rm -f "$untracked"
if grep -q "CMake Warning" "$work/log"; then fail "make package prints no CMake warning"; else ok "make package prints no CMake warning"; fi
arch=$(dpkg --print-architecture)
demo_deb="$packages/kestrel-demo_${version}_${arch}.deb"
dev_deb="$packages/libkestrel-dev_${version}_${arch}.deb"
tarball="$packages/kestrel-$version.tar.gz"
for f in "$demo_deb" "$dev_deb" "$tarball"; do
  if [ -f "$f" ]; then ok "made ${f#"$source"/}"; else fail "made ${f#"$source"/}"; fi
done

# Both packages unpacked into one scratch root, as dpkg would install them.
root="$work/root"
for deb in "$demo_deb" "$dev_deb"; do
  check "dpkg -x $(basename "$deb")" dpkg -x "$deb" "$root"
done
usr="$root/usr"
libdir=$(dirname "$(find "$usr" -name kestrel.pc | head -1)")
libdir=$(dirname "$libdir")
for f in bin/kestrel-demo include/kestrel/kestrel.h include/kestrel/run/run.h \
         share/doc/kestrel-demo/copyright share/doc/kestrel-demo/changelog.gz \
         share/doc/libkestrel-dev/copyright share/doc/libkestrel-dev/changelog.gz \
         share/man/man1/kestrel-demo.1.gz; do
  if [ -f "$usr/$f" ]; then ok "packaged /usr/$f"; else fail "packaged /usr/$f"; fi
done
for f in libkestrel_pc.a libkestrel_run.a pkgconfig/kestrel.pc cmake/kestrel/kestrelConfig.cmake \
         cmake/kestrel/kestrelConfigVersion.cmake cmake/kestrel/kestrelTargets.cmake; do
  if [ -f "$libdir/$f" ]; then ok "packaged ${libdir#"$root"}/$f"; else fail "packaged ${libdir#"$root"}/$f"; fi
done
# Each copyright file is in Debian's machine-readable format and gives the MIT licence (the SPDX
# identifier) with its text and LICENSE's copyright line.
holders=$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")
for package in kestrel-demo libkestrel-dev; do
  copyright="$usr/share/doc/$package/copyright"
  if [ -n "$holders" ] && [ -f "$copyright" ] &&
     [ "$(head -1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] &&
     [ "$(grep -c '^License: MIT$' "$copyright")" = 2 ] &&
     grep -qxF "Copyright: $holders" "$copyright" &&
     grep -qxF " Permission is hereby granted, free of charge, to any person obtaining a copy" "$copyright"; then
    ok "$package's copyright: machine-readable, License: MIT with its text, Copyright: $holders"
  else
    fail "$package's copyright: machine-readable, License: MIT with its text, Copyright: ${holders:-(none in LICENSE)}"
  fi
done

# Each package holds what its name says: no program or manual page among the development files,
# no header or archive beside the program.
if dpkg-deb -c "$dev_deb" | grep -qE '/(bin|man)/'; then fail "libkestrel-dev holds no program"; else ok "libkestrel-dev holds no program"; fi
if dpkg-deb -c "$demo_deb" | grep -qE '/include/|\.a$|\.pc$|\.cmake$'; then
  fail "kestrel-demo holds no development files"
else
  ok "kestrel-demo holds no development files"
fi
if file "$usr/bin/kestrel-demo" | grep -q ', stripped'; then ok "kestrel-demo is stripped"; else fail "kestrel-demo is stripped"; fi

# The demo's dependencies: the package of every library it is linked with, and libpng, which it
# loads by name when it writes a PNG.
depends=$(dpkg-deb -f "$demo_deb" Depends)
echo "kestrel-demo Depends: $depends"
# Whether a Depends field names a package (alone or as one of alternatives, with any version).
has_dependency() {
  tr ',|' '\n\n' <<<"$1" | sed 's/(.*)//; s/^ *//; s/ *$//' | grep -qxF "$2"
}
# The package that owns a file, under any of the names a merged /usr gives it.
owner_of() {
  local real
  real=$(readlink -f "$1")
  for name in "$1" "/usr$1" "$real" "${real#/usr}"; do
    dpkg -S "$name" 2>/dev/null | head -1 | cut -d: -f1 | grep . && return
  done
}
for lib in $(readelf -d "$usr/bin/kestrel-demo" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  # ldd's line for a library: "name => path (address)", or "path (address)" for the loader.
  path=$(ldd "$usr/bin/kestrel-demo" | awk -v l="$lib" '$1 == l { print $3 } $1 ~ ("/" l "$") { print $1 }' | head -1)
  owner=$(owner_of "$path")
  if [ -n "$owner" ] && has_dependency "$depends" "$owner"; then
    ok "kestrel-demo depends on $owner ($lib)"
  else
    fail "kestrel-demo depends on ${owner:-the package of} $lib"
  fi
done
if has_dependency "$depends" libpng16-16; then ok "kestrel-demo depends on libpng16-16"; else fail "kestrel-demo depends on libpng16-16"; fi
# Where the build has no dpkg-shlibdeps, cmake/KestrelPackage.cmake names the demo's dependencies
# itself: that list must hold every package dpkg-shlibdeps found.
fallback=$(grep -A1 'set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS$' "$source/cmake/KestrelPackage.cmake" | tail -1 | tr -d '")')
absent=""
for package in $(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*)//; s/^ *//; s/ *$//'); do
  has_dependency "$fallback" "$package" || absent="$absent $package"
done
if [ -n "$fallback" ] && [ -z "$absent" ]; then
  ok "the Depends without dpkg-shlibdeps name every package it finds"
else
  fail "the Depends without dpkg-shlibdeps name every package it finds (not:${absent:- the list was not found})"
fi

export PKG_CONFIG_PATH="$libdir/pkgconfig"
# The development files' dependencies: the package of every pkg-config module kestrel.pc requires.
dev_depends=$(dpkg-deb -f "$dev_deb" Depends)
echo "libkestrel-dev Depends: $dev_depends"
for module in $(pkg-config --print-requires kestrel | awk '{ print $1 }'); do
  owner=$(owner_of "$(pkg-config --path "$module")")
  if [ -n "$owner" ] && has_dependency "$dev_depends" "$owner"; then
    ok "libkestrel-dev depends on $owner ($module)"
  else
    fail "libkestrel-dev depends on ${owner:-the package of} $module"
  fi
done

# A run of hello with Down, Enter (Green) and a key: the choice in the second window.
hello_works() {
  local program=$1 snaps=$2
  "$program" --headless --keys "down enter x" --snapshots "$snaps" --snapshot-format bin,txt >"$work/log" 2>&1 || return 1
  grep -q "You chose Green" "$snaps/0003.txt" || return 1
  # Row 17, column 30 of the choice window: attribute 47 (white on green), from the BIN cells.
  [ "$(od -An -tu1 -j $((((17 - 1) * 80 + 30 - 1) * 2 + 1)) -N1 "$snaps/0003.bin" | tr -d ' ')" = 47 ]
}

# CMake finds the package in the scratch root (not one installed elsewhere): its config files
# find the libraries and headers from where they lie.
if cmake -S "$source/examples/hello" -B "$work/hello" -DCMAKE_PREFIX_PATH="$usr" >"$work/log" 2>&1 &&
   cmake --build "$work/hello" >"$work/log" 2>&1; then
  ok "find_package build against the unpacked package"
  found=$(sed -n 's/^kestrel_DIR:PATH=//p' "$work/hello/CMakeCache.txt")
  if [ "$found" = "$libdir/cmake/kestrel" ]; then ok "find_package found the unpacked package"; else fail "find_package found the unpacked package (it found $found)"; fi
  if hello_works "$work/hello/hello" "$work/s1"; then ok "find_package build runs"; else fail "find_package build runs"; fi
else
  fail "find_package build against the unpacked package"
fi

# pkg-config takes the prefix from where the .pc file lies.
prefix=$(pkg-config --variable=prefix kestrel)
if [ "$(cd "$prefix" 2>/dev/null && pwd -P)" = "$(cd "$usr" && pwd -P)" ]; then ok "kestrel.pc's prefix is the unpacked /usr"; else fail "kestrel.pc's prefix is the unpacked /usr (it is $prefix)"; fi
if c++ -std=c++20 "$source/examples/hello/hello.cpp" -o "$work/hello-pc" \
     $(pkg-config --cflags --libs kestrel) >"$work/log" 2>&1; then
  ok "pkg-config build against the unpacked package"
  if hello_works "$work/hello-pc" "$work/s2"; then ok "pkg-config build runs"; else fail "pkg-config build runs"; fi
else
  fail "pkg-config build against the unpacked package"
fi

# A program on kestrel::Serve (tests/served) built on the unpacked packages both ways: it listens
# for ssh and telnet on ports the system picks, makes its host key and stops from its start
# callback, so the dependencies declared are enough to build and run a server.
served_works() {
  local program=$1 key=$2
  "$program" "$key" >"$work/log" 2>&1 || return 1
  grep -qE '^serving ssh://127\.0\.0\.1:[1-9][0-9]*$' "$work/log" &&
    grep -qE '^serving telnet://127\.0\.0\.1:[1-9][0-9]*$' "$work/log" &&
    grep -qF '"event":"host key made"' "$work/log" && grep -qF '"event":"stopped"' "$work/log" &&
    [ -s "$key" ]
}
mkdir -p "$work/served"
if cmake -S "$source/tests/served" -B "$work/served/build" -DCMAKE_PREFIX_PATH="$usr" >"$work/log" 2>&1 &&
   cmake --build "$work/served/build" >"$work/log" 2>&1; then
  ok "find_package build of a program on kestrel::Serve against the unpacked package"
  if served_works "$work/served/build/served" "$work/served/key1"; then ok "find_package build serves"; else fail "find_package build serves"; fi
else
  fail "find_package build of a program on kestrel::Serve against the unpacked package"
fi
if c++ -std=c++20 "$source/tests/served/served.cpp" -o "$work/served/served-pc" \
     $(pkg-config --cflags --libs kestrel) >"$work/log" 2>&1; then
  ok "pkg-config build of a program on kestrel::Serve against the unpacked package"
  if served_works "$work/served/served-pc" "$work/served/key2"; then ok "pkg-config build serves"; else fail "pkg-config build serves"; fi
else
  fail "pkg-config build of a program on kestrel::Serve against the unpacked package"
fi

# The packaged demo runs the tour headless, and knows its version.
check "packaged kestrel-demo --headless --keys esc" "$usr/bin/kestrel-demo" --headless --keys esc
if "$usr/bin/kestrel-demo" --version 2>&1 | grep -qF "$version"; then ok "packaged kestrel-demo --version"; else fail "packaged kestrel-demo --version"; fi
# The manual page names every option of --help.
page=$(gzip -dc "$usr/share/man/man1/kestrel-demo.1.gz" 2>/dev/null | sed 's/\\-/-/g')
absent=""
for option in $("$usr/bin/kestrel-demo" --help | grep -oE '^ +(-[a-z],)?--[a-z-]+' | sed 's/.*--/--/'); do
  grep -qF -- "$option" <<<"$page" || absent="$absent $option"
done
if [ -z "$absent" ] && [ -n "$page" ]; then ok "the manual page names every option"; else fail "the manual page names every option (not:$absent)"; fi
# The script that writes the page sets its own policies: run on the packaged program it prints
# nothing (no CMake warning) and writes the page that is packaged.
if cmake -DPROGRAM="$usr/bin/kestrel-demo" -DOUTPUT="$work/page.1" -DVERSION="$version" \
     -P "$source/cmake/KestrelManPage.cmake" >"$work/log" 2>&1 && [ ! -s "$work/log" ] &&
   [ "$(sed 's/\\-/-/g' "$work/page.1")" = "$page" ]; then
  ok "the manual page's script prints no warning and writes the packaged page"
else
  fail "the manual page's script prints no warning and writes the packaged page"
fi

# The source tarball: one folder kestrel-VERSION, every file git tracks and no other, the
# licence, no build output.
tar -tzf "$tarball" >"$work/tar-list" 2>/dev/null
if [ -s "$work/tar-list" ] && ! grep -qv "^kestrel-$version/" "$work/tar-list"; then ok "the source tarball is one folder kestrel-$version"; else fail "the source tarball is one folder kestrel-$version"; fi
if grep -qE "/(build|\.git|node_modules)(/|$)|\.o$|CMakeCache\.txt$|\.deb$" "$work/tar-list"; then
  fail "the source tarball holds no build output: $(grep -E "/(build|\.git|node_modules)(/|$)|\.o$|CMakeCache\.txt$|\.deb$" "$work/tar-list" | head -3 | tr '\n' ' ')"
else
  ok "the source tarball holds no build output"
fi
if tracked=$(git -C "$source" ls-files 2>/dev/null) && [ -n "$tracked" ]; then
  sed "s|^kestrel-$version/||" "$work/tar-list" | sort >"$work/tar-files"
  left_out=$(sort <<<"$tracked" | comm -23 - "$work/tar-files")
  if [ -z "$left_out" ]; then ok "the source tarball holds every file git tracks"; else fail "the source tarball holds every file git tracks (not: $(head -3 <<<"$left_out" | tr '\n' ' '))"; fi
  # Files only: a folder's entry ends in /.
  extra=$(grep -v -e '/$' -e '^$' "$work/tar-files" | comm -13 <(sort <<<"$tracked") -)
  if [ -z "$extra" ]; then ok "the source tarball holds no file git does not track"; else fail "the source tarball holds no file git does not track (it holds: $(head -3 <<<"$extra" | tr '\n' ' '))"; fi
  if [ -n "$untracked" ]; then
    if grep -qxF "kestrel-$version/$(basename "$untracked")" "$work/tar-list"; then
      fail "an untracked file in the checkout is not in the source tarball"
    else
      ok "an untracked file in the checkout is not in the source tarball"
    fi
  fi
fi
if grep -qxF "kestrel-$version/LICENSE" "$work/tar-list"; then ok "the source tarball holds LICENSE"; else fail "the source tarball holds LICENSE"; fi

# lintian: an error fails, what else it says is shown.
if command -v lintian >/dev/null 2>&1; then
  lintian --pedantic "$demo_deb" "$dev_deb" 2>&1 | grep -v 'running with root privileges' >"$work/lintian"
  grep -vE '^[EX]:' "$work/lintian" | sed 's/^/lintian: /'
  if grep -qE '^[EX]:' "$work/lintian"; then
    cp "$work/lintian" "$work/log"
    fail "lintian finds no error"
  else
    ok "lintian finds no error ($(grep -c '^W:' "$work/lintian") warnings)"
  fi
else
  missing="lintian"
fi

if [ -n "$missing" ]; then
  echo "$passes passed, $failures failed, 1 skipped ($missing missing)"
  [ "$failures" -eq 0 ] && exit 77
  exit 1
fi
echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
