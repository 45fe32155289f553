#!/usr/bin/env bash
# Installs what is missing, builds the app and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$(nproc)"
if [ ! -x build/release/trellick ]; then
  echo "Built the core and its tests; the desktop app is not part of this build yet." >&2
  exit 0
fi
exec build/release/trellick
