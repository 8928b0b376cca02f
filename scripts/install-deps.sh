#!/usr/bin/env bash
# Installs what one use of KESTREL needs, and only what is missing. Safe to run again and again.
#   install-deps.sh run    the demo: compiler, CMake, CLI11, libpng, zlib, giflib, ncurses'
#                          terminfo library, the server's libssh and libtelnet (--serve), the
#                          console font
#   install-deps.sh package  make package: the above, and dpkg-shlibdeps (dpkg-dev) and file,
#                          which find the demo's run-time dependencies
#   install-deps.sh test   everything make test uses: the above, the test and benchmark
#                          libraries, libvterm, tmux, GNU screen, doxygen, Chromium and the browser
#                          test's npm packages, lintian, which checks the packages, and
#                          OpenSSH's client, haproxy and python3, which the server's tests
#                          connect with, and OpenSSH's server and Python's asyncssh, which
#                          bench/serve_bench.py compares it with
#   install-deps.sh web    what make web needs: the above (CMake, the console font) and emscripten
#   install-deps.sh fuzz   the test set and clang, for the fuzz targets
#   install-deps.sh windows  the Windows build: mingw-w64 (posix threads), its zlib, wine to run
#                          the tests (Xvfb and xdotool to type at a console window of wine's),
#                          GoogleTest's and CLI11's sources, the giflib and libpng sources
#                          (apt-get source, scripts/windows-deps.sh fetch), and the console
#                          font it builds in; the test set has all of it
set -euo pipefail

profile=${1:-test}
run_packages=(build-essential cmake make pkg-config libcli11-dev libpng-dev zlib1g-dev libgif-dev
  libncurses-dev libssh-dev libtelnet-dev
  console-data)
windows_packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 googletest libcli11-dev
  dpkg-dev cmake make console-data xvfb xdotool)
test_packages=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev clang-format
  libvterm-dev tmux screen doxygen chromium emscripten "${windows_packages[@]}"
  dpkg-dev file lintian
  openssh-client haproxy python3
  openssh-server python3-asyncssh
)
packages=("${run_packages[@]}")
case "$profile" in
  run) ;;
  package) packages+=(dpkg-dev file) ;;
  web) packages+=(emscripten) ;;
  windows) packages=("${windows_packages[@]}") ;;
  test) packages+=("${test_packages[@]}") ;;
  fuzz) packages+=("${test_packages[@]}" clang libclang-rt-14-dev) ;;
  *) echo "install-deps: unknown profile '$profile' (run, package, web, test, fuzz or windows)" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js drives the browser test; a machine that has it from elsewhere keeps it.
if [ "$profile" != run ] && [ "$profile" != windows ] && ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi

sudo=""
if [ ${#missing[@]} -gt 0 ] && [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

case "$profile" in run | package) exit 0 ;; esac
root="$(dirname "$0")/.."
[ "$profile" = web ] && exit 0
# The Windows build's giflib and libpng, as Debian's source packages.
if [ "$profile" != fuzz ]; then bash "$root/scripts/windows-deps.sh" fetch; fi
[ "$profile" = windows ] && exit 0
# The browser tests' driver, pinned by its lock file.
if [ ! -d "$root/tests/browser/node_modules/playwright-core" ]; then
  echo "install-deps: installing the browser test's packages"
  (cd "$root/tests/browser" && npm ci --no-audit --no-fund --loglevel=error)
fi
