#!/usr/bin/env bash
# Installs every Debian package and npm module that building, running and
# testing Trellick needs. Safe to run again: it only installs what is missing.
#   scripts/install-deps.sh          build + app packages
#   scripts/install-deps.sh --test   also the test tools (Xvfb, Chromium, Playwright, Codex CLI)
set -euo pipefail
cd "$(dirname "$0")/.."

want_tests=0
[ "${1:-}" = "--test" ] && want_tests=1

pkgs=(cmake ninja-build g++ pkg-config libcurl4-openssl-dev nlohmann-json3-dev
      libboost1.81-dev libboost-url1.81-dev libssl-dev libbrotli-dev zlib1g-dev libicu-dev
      libgtest-dev libgmock-dev libbenchmark-dev brotli libtomlplusplus-dev
      libwebkit2gtk-4.1-dev libgtk-3-dev librsvg2-common)
if [ "$want_tests" = 1 ]; then
  # libx11/xtst/xdamage: the page benchmark's pointer probe.
  pkgs+=(xvfb xauth imagemagick python3 chromium iproute2 util-linux libx11-dev libxtst-dev libxdamage-dev
         clang-format-14
         fonts-noto-cjk fonts-noto-color-emoji fonts-dejavu-core)
  # A machine may already carry its own Node.js; Debian's would conflict with it.
  command -v npm >/dev/null 2>&1 || pkgs+=(nodejs npm)
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ "$want_tests" = 1 ] && [ -f tests/page/package.json ]; then
  # Page tests drive Debian's chromium; never let an npm package fetch a browser.
  export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
  (cd tests/page && { [ -d node_modules ] && npm ls >/dev/null 2>&1 || npm ci --no-audit --no-fund; })
fi
if [ "$want_tests" = 1 ] && [ -f tests/codex_peer/package.json ]; then
  (cd tests/codex_peer && { [ -d node_modules ] && npm ls >/dev/null 2>&1 || npm ci --no-audit --no-fund; })
fi
