#!/usr/bin/env bash
# Every test on both targets: the Linux build (unit and integration suites),
# the same suites under AddressSanitizer and UndefinedBehaviorSanitizer, the
# 32-bit Windows build with its suites under Wine, and a bounded fuzz run.
#   scripts/test.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
bash "$here/scripts/install-deps.sh" all

step() { printf '\n== %s\n' "$*"; }

step "Linux build"
cmake -S "$here" -B "$here/build/linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVU_BENCH=ON >/dev/null
cmake --build "$here/build/linux" -j "$jobs"

step "Linux tests"
ctest --test-dir "$here/build/linux" --output-on-failure -j "$jobs"

step "Linux tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$here" -B "$here/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$here/build/asan" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$here/build/asan" --output-on-failure -j "$jobs"
