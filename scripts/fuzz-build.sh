#!/usr/bin/env bash
# Builds the module and the fuzzing harnesses with clang into BUILD_DIR:
# libFuzzer's coverage hooks, AddressSanitizer and UndefinedBehaviorSanitizer
# in the module, libFuzzer itself in the harnesses that load it. The vptr
# check is off (engine objects come from another module, as in the ASan
# build), and so is the function-type check: a host calls the exports
# through its own declarations, which are other types by design.
#   scripts/fuzz-build.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$1
flags="-O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=vptr,function -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVU_TESTS=OFF -DTAVU_BENCH=OFF \
  -DTAVU_FUZZ=ON -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j "$(nproc)" --target memory_listing_fuzz item_routes_fuzz terminal_form_fuzz profile_text_fuzz
