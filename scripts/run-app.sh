#!/usr/bin/env bash
# Installs what is missing, builds the app alone (no tests, no benchmarks)
# and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Without WebKitGTK the configure step defines no app target.
if ! grep -q '^WEBKIT_FOUND:INTERNAL=1$' build/release/CMakeCache.txt; then
  echo "WebKitGTK (libwebkit2gtk-4.1-dev) was not found: the desktop app cannot be built." >&2
  exit 1
fi
cmake --build build/release -j "$(nproc)" --target trellick
exec build/release/trellick
