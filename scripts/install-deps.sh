#!/usr/bin/env bash
# Installs what building and testing KESTREL needs, and only what is missing: the Debian
# packages, and the browser test's npm packages. Safe to run again and again.
set -euo pipefail

packages=(
  build-essential cmake make pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang-format
  libcli11-dev libvterm-dev tmux libncurses-dev
  libpng-dev zlib1g-dev console-data
  chromium
)

# Extra packages for one target (make fuzz asks for clang) come as arguments.
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js drives the browser test; a machine that has it from elsewhere keeps it.
command -v node >/dev/null 2>&1 || missing+=(nodejs npm)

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

# The browser test's driver, from the npm registry, pinned by its lock file.
browser_tests="$(dirname "$0")/../tests/browser"
if [ ! -d "$browser_tests/node_modules/playwright-core" ] && command -v npm >/dev/null 2>&1; then
  echo "install-deps: installing the browser test's packages"
  (cd "$browser_tests" && npm ci --no-audit --no-fund --loglevel=error)
fi
