#!/usr/bin/env bash
# Line coverage of our own sources reached by the fuzzing corpus: builds the
# module and the harnesses with clang's source-based coverage in
# build/fuzz-cov, replays every input of CORPUS_ROOT/<harness>/ (as
# scripts/fuzz.sh keeps them) once, and prints llvm-cov's report for
# plugin/, engine/, solid_cache/, dialogs/, config/, platform/ and platform/posix/, with the
# share of their lines run.
#   scripts/fuzz-coverage.sh [CORPUS_ROOT]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${1:-${TAVU_FUZZ_CORPUS:-$(cd "$here/.." && pwd)/fuzz-corpus}}
build="$here/build/fuzz-cov"
flags="-O1 -g -fprofile-instr-generate -fcoverage-mapping"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVU_TESTS=OFF -DTAVU_BENCH=OFF \
  -DTAVU_FUZZ=ON -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" \
  -DCMAKE_MODULE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
cmake --build "$build" -j "$(nproc)" --target memory_listing_fuzz item_routes_fuzz terminal_form_fuzz >/dev/null
profiles=$(mktemp -d)
trap 'rm -rf "$profiles"' EXIT
pids=()
for harness in memory_listing_fuzz item_routes_fuzz terminal_form_fuzz; do
  [ -d "$root/$harness" ] || continue
  # One profile per module and process: the harness and the module it loads
  # each write their own.
  LLVM_PROFILE_FILE="$profiles/$harness-%m-%p.profraw" TAVU_FUZZ_SCRATCH="$profiles" setsid \
    "$build/tests/fuzz/$harness" -runs=0 -timeout=60 -rss_limit_mb=4096 "$root/$harness" \
    "$here/tests/fuzz/regressions/$harness" </dev/null >"$profiles/$harness.log" 2>&1 &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || true; done
llvm-profdata merge -sparse "$profiles"/*.profraw -o "$profiles/merged.profdata"
objects=(-object "$build/tests/fuzz/memory_listing_fuzz" -object "$build/tests/fuzz/item_routes_fuzz"
         -object "$build/tests/fuzz/terminal_form_fuzz")
llvm-cov report "$build/tavu_s.spi" "${objects[@]}" -instr-profile="$profiles/merged.profdata" \
  "$here/plugin" "$here/engine" "$here/solid_cache" "$here/dialogs" "$here/config" "$here/platform" | tee "$build/report.txt" |
  awk 'NR <= 2 || /^TOTAL/ || /^(plugin|engine|solid_cache|dialogs|config|platform)\//'
