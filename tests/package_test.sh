#!/usr/bin/env bash
# The installed package works the ways a user builds on it: KESTREL is installed from the build
# into a temporary prefix, then examples/hello is built out of tree with find_package and again
# with the pkg-config line, each build run headless and its snapshot checked, a program on
# kestrel::Serve is built both ways and serves (and stops), a user's GoogleTest
# project is built on kestrel::testing (and without GoogleTest is told what it needs), and
# examples/files is built alone and its test run by ctest.
set -u
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 passes=0
ok() { echo "ok   $1"; passes=$((passes + 1)); }
fail() { echo "FAIL $1"; [ -f "$work/log" ] && tail -20 "$work/log"; failures=$((failures + 1)); }

# A run of hello with Down, Enter (Green) and a key: the choice in the second window.
hello_works() {
  local program=$1 snaps=$2
  "$program" --headless --keys "down enter x" --snapshots "$snaps" --snapshot-format bin,txt >"$work/log" 2>&1 || return 1
  grep -q "You chose Green" "$snaps/0003.txt" || return 1
  # Row 17, column 30 of the choice window: attribute 47 (white on green), from the BIN cells.
  [ "$(od -An -tu1 -j $((((17 - 1) * 80 + 30 - 1) * 2 + 1)) -N1 "$snaps/0003.bin" | tr -d ' ')" = 47 ]
}

prefix="$work/prefix"
if cmake --install "$build" --prefix "$prefix" >"$work/log" 2>&1; then ok install; else fail install; fi
for f in include/kestrel/kestrel.h include/kestrel/run/run.h; do
  if [ -f "$prefix/$f" ]; then ok "installed $f"; else fail "installed $f"; fi
done
config=$(find "$prefix" -name kestrelConfig.cmake | head -1)
pcfile=$(find "$prefix" -name kestrel.pc | head -1)
if [ -n "$config" ] && [ -f "$(dirname "$config")/kestrelConfigVersion.cmake" ]; then ok "config package"; else fail "config package"; fi

if cmake -S "$source/examples/hello" -B "$work/hello" -DCMAKE_PREFIX_PATH="$prefix" >"$work/log" 2>&1 &&
   cmake --build "$work/hello" >"$work/log" 2>&1; then
  ok "find_package build"
  if hello_works "$work/hello/hello" "$work/s1"; then ok "find_package build runs"; else fail "find_package build runs"; fi
else
  fail "find_package build"
fi

if [ -n "$pcfile" ] &&
   c++ -std=c++20 "$source/examples/hello/hello.cpp" -o "$work/hello-pc" \
     $(PKG_CONFIG_PATH=$(dirname "$pcfile") pkg-config --cflags --libs kestrel) >"$work/log" 2>&1; then
  ok "pkg-config build"
  if hello_works "$work/hello-pc" "$work/s2"; then ok "pkg-config build runs"; else fail "pkg-config build runs"; fi
else
  fail "pkg-config build"
fi

# A program on kestrel::Serve (tests/served), built both ways: it starts an ssh and a telnet
# listener on ports the system picks (the host key made at the start), prints them and stops the
# server from its start callback: its output says it served on both, made its key and stopped.
served_works() {
  local program=$1 key=$2
  "$program" "$key" >"$work/log" 2>&1 || return 1
  grep -qE '^serving ssh://127\.0\.0\.1:[1-9][0-9]*$' "$work/log" &&
    grep -qE '^serving telnet://127\.0\.0\.1:[1-9][0-9]*$' "$work/log" &&
    grep -qF '"event":"host key made"' "$work/log" && grep -qF '"event":"stopped"' "$work/log" &&
    [ -s "$key" ]
}
mkdir -p "$work/served"
if cmake -S "$source/tests/served" -B "$work/served/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/log" 2>&1 &&
   cmake --build "$work/served/build" >"$work/log" 2>&1; then
  ok "find_package build of a program on kestrel::Serve"
  if served_works "$work/served/build/served" "$work/served/key1"; then ok "find_package build serves"; else fail "find_package build serves"; fi
else
  fail "find_package build of a program on kestrel::Serve"
fi
if [ -n "$pcfile" ] &&
   c++ -std=c++20 "$source/tests/served/served.cpp" -o "$work/served/served-pc" \
     $(PKG_CONFIG_PATH=$(dirname "$pcfile") pkg-config --cflags --libs kestrel) >"$work/log" 2>&1; then
  ok "pkg-config build of a program on kestrel::Serve"
  if served_works "$work/served/served-pc" "$work/served/key2"; then ok "pkg-config build serves"; else fail "pkg-config build serves"; fi
else
  fail "pkg-config build of a program on kestrel::Serve"
fi

# A user's GoogleTest project on the installed kestrel::testing: with KESTREL_UPDATE_GOLDEN=1 it
# writes its golden screen and passes, then passes against it, and fails naming the cell for a
# changed glyph and for a changed colour.
mkdir -p "$work/gt"
cat >"$work/gt/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.22)
project(user_tests LANGUAGES CXX)
find_package(kestrel 0.3 CONFIG REQUIRED COMPONENTS testing)
find_package(GTest REQUIRED)
enable_testing()
add_executable(screen_test screen_test.cpp)
target_link_libraries(screen_test PRIVATE GTest::gtest_main)
kestrel_add_golden_test(TARGET screen_test)
CMAKE
cat >"$work/gt/screen_test.cpp" <<'CPP'
#include <gtest/gtest.h>
#include <kestrel/kestrel.h>
#include <kestrel/testing.h>

void Greeting() {
  kestrel::MakeWindow(2, 8, 5, 30, kestrel::fnattr(15, 1), 2, 2, 0);
  kestrel::PrtWindow(1, 2, "Hello");
  while (!kestrel::KeyWaiting()) {
  }
}

TEST(Greeting, LooksAsKept) {
  kestrel::RunOptions options;
  options.keys = kestrel::ParseKeyScript("esc");
  const kestrel::RunResult r = kestrel::Run(options, Greeting);
  ASSERT_EQ(r.status, kestrel::kExitEnded) << r.message;
  ASSERT_FALSE(r.snapshots.empty());
  EXPECT_TRUE(kestrel::testing::ScreenMatches(r.snapshots.front(), "golden/greeting.golden"));
}
CPP
if cmake -S "$work/gt" -B "$work/gt/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/log" 2>&1 &&
   cmake --build "$work/gt/build" >"$work/log" 2>&1; then
  ok "GoogleTest project on kestrel::testing builds"
  # The golden path is relative: kestrel_add_golden_test names the project's folder, so the file
  # is written there and found there from any working directory.
  golden="$work/gt/golden/greeting.golden"
  mkdir -p "$work/elsewhere"
  (cd "$work/elsewhere" && KESTREL_UPDATE_GOLDEN=1 "$work/gt/build/screen_test") >"$work/log" 2>&1 && [ -f "$golden" ] &&
    [ -z "$(ls -A "$work/elsewhere")" ] &&
    ok "KESTREL_UPDATE_GOLDEN=1 writes the golden screen into the project, from another folder" ||
    fail "KESTREL_UPDATE_GOLDEN=1 writes the golden screen into the project, from another folder"
  (cd / && "$work/gt/build/screen_test") >"$work/log" 2>&1 &&
    ok "the test passes against its golden screen from another folder" || fail "the test passes against its golden screen from another folder"
  ctest --test-dir "$work/gt/build" >"$work/log" 2>&1 &&
    ok "ctest runs the registered test" || fail "ctest runs the registered test"
  cp "$golden" "$work/kept.golden"
  # Row 3 is "Hello" from column 10 on; its foreground digits stand on line 26 + 3 = 29.
  for change in "glyph:3s/Hello/Jello/" "colour:29s/^(.{9})./\1C/"; do
    sed -E "${change#*:}" "$work/kept.golden" >"$golden"
    if ! "$work/gt/build/screen_test" >"$work/log" 2>&1 && grep -q "row 3, column 10:" "$work/log"; then
      ok "a changed ${change%%:*} fails with row 3, column 10"
    else
      fail "a changed ${change%%:*} fails with row 3, column 10"
    fi
  done
else
  fail "GoogleTest project on kestrel::testing builds"
fi
# The same test with the pkg-config line of kestrel-testing, against the golden screen as kept:
# with no KESTREL_GOLDEN_DIR, the relative path is taken in the working directory.
[ -f "$work/kept.golden" ] && cp "$work/kept.golden" "$work/gt/golden/greeting.golden"
if c++ -std=c++20 "$work/gt/screen_test.cpp" -o "$work/gt/screen_test_pc" \
     $(PKG_CONFIG_PATH=$(dirname "$pcfile") pkg-config --cflags --libs kestrel-testing gtest_main) >"$work/log" 2>&1 &&
   (cd "$work/gt" && "$work/gt/screen_test_pc") >"$work/log" 2>&1; then
  ok "pkg-config kestrel-testing build passes against the golden screen"
else
  fail "pkg-config kestrel-testing build passes against the golden screen"
fi

# Without GoogleTest (hidden from find_package), COMPONENTS testing fails saying what it needs
# and which Debian package has it, not CMake's bare "considered to be NOT FOUND".
mkdir -p "$work/no-gtest"
cat >"$work/no-gtest/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.22)
project(no_gtest LANGUAGES CXX)
find_package(kestrel 0.3 CONFIG REQUIRED COMPONENTS testing)
CMAKE
if cmake -S "$work/no-gtest" -B "$work/no-gtest/build" -DCMAKE_PREFIX_PATH="$prefix" \
     -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/log" 2>&1; then
  fail "COMPONENTS testing without GoogleTest fails"
else
  # CMake wraps the reason over lines: the words read as one line.
  reason=$(tr -s ' \n' '  ' <"$work/log")
  if grep -qF "Reason given by package: the testing component (kestrel::testing) needs GoogleTest" <<<"$reason" &&
     grep -qF "apt install libgtest-dev" <<<"$reason"; then
    ok "COMPONENTS testing without GoogleTest says it needs GoogleTest and libgtest-dev"
  else
    fail "COMPONENTS testing without GoogleTest says it needs GoogleTest and libgtest-dev"
  fi
fi

# examples/files built alone against the install registers its GoogleTest test: ctest runs at
# least one test, and every one passes.
if cmake -S "$source/examples/files" -B "$work/files" -DCMAKE_PREFIX_PATH="$prefix" >"$work/log" 2>&1 &&
   cmake --build "$work/files" >"$work/log" 2>&1; then
  ok "examples/files builds alone against the install"
  ctest --test-dir "$work/files" --no-tests=error >"$work/log" 2>&1
  ran=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "$work/log")
  if [ "${ran:-0}" -ge 1 ]; then ok "examples/files alone: ctest runs its $ran tests and they pass"; else fail "examples/files alone: ctest runs its tests and they pass"; fi
else
  fail "examples/files builds alone against the install"
fi

# A checkout pulled in with add_subdirectory is built and run by the guide's test (GuideWorks).

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
