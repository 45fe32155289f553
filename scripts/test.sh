#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in a normal
# build (unit, harness, shell, page and Codex CLI tests) and once with
# AddressSanitizer + UndefinedBehaviorSanitizer (unit and harness tests, the
# harness process included: it returns from main, so its leaks are checked).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1

# Warnings fail the build here; the build also runs the include layering check.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELLICK_WERROR=ON
cmake --build build/release -j "$jobs"
ctest --test-dir build/release -j "$jobs" --timeout 600

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTRELLICK_SANITIZE=ON \
  -DTRELLICK_BUILD_APP=OFF -DTRELLICK_BUILD_BENCH=OFF -DTRELLICK_WERROR=ON
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -j "$jobs" --timeout 600 -L unit
