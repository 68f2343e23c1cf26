#!/usr/bin/env bash
# Coverage-guided fuzzing of the module's exports on all cores but a few:
# builds the module and the harnesses with clang (libFuzzer, ASan, UBSan) in
# build/fuzz, makes the seed corpus with /usr/bin/7z, and runs every harness
# side by side for SECONDS (default 600). The corpus is kept between runs in
# a folder outside the checkout ($TAVU_FUZZ_CORPUS, default ../fuzz-corpus
# beside it), one folder per harness, with findings/ and logs/ beside them.
# At the end it prints, per harness, the inputs run, the coverage (edges and
# features) and every finding with the file its input was saved in.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")/.." && pwd)
corpus_root=${TAVU_FUZZ_CORPUS:-$(cd "$here/.." && pwd)/fuzz-corpus}
bash "$here/scripts/install-deps.sh" linux

bash "$here/scripts/fuzz-build.sh" "$here/build/fuzz"
bin="$here/build/fuzz/tests/fuzz"

mkdir -p "$corpus_root/logs"
scratch=$(mktemp -d)
seeds="$scratch/seeds"
bash "$here/tests/fuzz/make_seed_corpus.sh" "$seeds"
export TAVU_FUZZ_SCRATCH="$scratch"
pids=()
stop() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$scratch"; }
trap stop EXIT

# Cores: all but four, most of them for the memory listing (the fastest
# and widest door), a third for the item routes, one each for the forms.
cores=$(nproc)
workers=$((cores > 6 ? cores - 4 : 2))
item_workers=$((workers / 3 > 0 ? workers / 3 : 1))
listing_workers=$((workers - item_workers - 2 > 0 ? workers - item_workers - 2 : 1))

run() {  # run HARNESS WORKERS EXTRA-OPTIONS... -- SEED-FOLDERS...
  local harness=$1 n=$2; shift 2
  local options=() seed_dirs=()
  while [ "$1" != "--" ]; do options+=("$1"); shift; done; shift
  seed_dirs=("$@")
  mkdir -p "$corpus_root/$harness" "$corpus_root/findings/$harness"
  # No terminal: the password question and the forms' messages answer at once.
  setsid "$bin/$harness" -fork="$n" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$corpus_root/findings/$harness/" \
    "${options[@]}" "$corpus_root/$harness" "${seed_dirs[@]}" \
    </dev/null >"$corpus_root/logs/$harness.log" 2>&1 &
  pids+=($!)
}
regressions="$here/tests/fuzz/regressions"
run memory_listing_fuzz "$listing_workers" -dict="$here/tests/fuzz/archives.dict" -max_len=65536 \
  -timeout=10 -rss_limit_mb=2048 -- "$seeds" "$regressions/memory_listing_fuzz"
# Leaks at exit only: the runs an input starts outlive it (scripts/test.sh).
run item_routes_fuzz "$item_workers" -dict="$here/tests/fuzz/archives.dict" -max_len=65536 \
  -timeout=30 -rss_limit_mb=3072 -detect_leaks=0 -- "$seeds" "$regressions/item_routes_fuzz"
run terminal_form_fuzz 1 -max_len=4096 -timeout=10 -- "$regressions/terminal_form_fuzz"
run profile_text_fuzz 1 -max_len=4096 -timeout=10 -- "$here/tests/fuzz/corpus/profile_text"
echo "fuzz: ${seconds} s on $workers cores; corpus in $corpus_root"
for p in "${pids[@]}"; do wait "$p" || true; done
pids=()

bash "$here/scripts/fuzz-summary.sh" "$corpus_root"
