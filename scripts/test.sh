#!/usr/bin/env bash
# Every test on every target: the Linux build (unit and integration suites),
# the same suites under AddressSanitizer and UndefinedBehaviorSanitizer, the
# 32-bit and the x64 Windows builds with their suites under Wine (32-bit and
# 64-bit prefixes), a bounded run of every fuzzing harness, and a bounded
# stress run of the solid cache on both Linux builds.
#   scripts/test.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
bash "$here/scripts/install-deps.sh" all

step() { printf '\n== %s\n' "$*"; }

step "Linux build"
cmake -S "$here" -B "$here/build/linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVU_TESTS=ON -DTAVU_BENCH=ON >/dev/null
cmake --build "$here/build/linux" -j "$jobs"

step "Room graph: the rooms' links and includes follow their order"
bash "$here/scripts/room-graph.sh" "$here/build/linux"

step "Linux tests"
ctest --test-dir "$here/build/linux" --output-on-failure --no-tests=error -j "$jobs"

step "Linux tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# The vptr check is off: engine objects come from another module whose type
# information the sanitizer cannot match against our interface declarations.
cmake -S "$here" -B "$here/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVU_TESTS=ON -DTAVU_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -fno-sanitize=vptr" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$here/build/asan" -j "$jobs"
# LeakSanitizer does not scan thread-local storage: its record of a thread's
# dynamic TLS goes wrong once a library with TLS (the engine) has been loaded
# and unloaded many times while another thread kept it, and its tracer then
# crashes at exit instead of reporting.
# Without TLS scanned, glibc's buffer of the last failed dlopen's text looks
# leaked to a test that ends on one (tests/lsan.supp).
lsan_options="use_tls=0:suppressions=$here/tests/lsan.supp:print_suppressions=0"
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="$lsan_options" UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$here/build/asan" --output-on-failure --no-tests=error -j "$jobs"

step "Windows builds (32-bit and x64, mingw-w64)"
# One code base, two modules: tavu_s.spi for 32-bit hosts and tavu_s.sph for
# x64 ones. The x64 build is told where the 32-bit one is, for the test of
# the two sharing one cache folder at once.
cmake -S "$here" -B "$here/build/windows" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVU_TESTS=ON -DTAVU_BENCH=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$here/build/windows" -j "$jobs"
cmake -S "$here" -B "$here/build/windows64" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVU_TESTS=ON -DTAVU_BENCH=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-x86_64.cmake" -DTAVU_PEER_BUILD_DIR="$here/build/windows" >/dev/null
cmake --build "$here/build/windows64" -j "$jobs"

# Wine keeps its server's socket in a folder under TMPDIR; a folder of our
# own keeps /tmp as it was.
outer_tmpdir=${TMPDIR-}
wine_tmp=$(mktemp -d /tmp/tavu-wine.XXXXXX)
export TMPDIR="$wine_tmp"
# No offer to install Wine's .NET and HTML engines, which would wait for a click.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
xvfb_pid=""
stop_windows_session() {
  if [ -n "${WINEPREFIX-}" ]; then wineserver -k 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  xvfb_pid=""
  rm -rf "$wine_tmp"
}
trap stop_windows_session EXIT
# A virtual display of our own for the dialogs: the first free display
# number whose server comes up (another run may take the same number at the
# same moment; then the next one is tried).
display=""
for n in $(seq 90 150); do
  [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ] || continue
  Xvfb ":$n" -nolisten tcp -screen 0 1024x768x24 >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  sleep 0.2
  if kill -0 "$xvfb_pid" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then display=$n; break; fi
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
done
[ -n "$display" ] || { echo "no X display could be started" >&2; exit 1; }
export DISPLAY=":$display"

# The suites of one Windows build under Wine, in a private prefix of that
# build (WINEARCH win32 or win64), made afresh for every run.
windows_failed=""
run_windows_suites() {
  local build=$1 arch=$2
  export WINEPREFIX="$here/build/$build/wine-prefix" WINEARCH=$arch
  rm -rf "$WINEPREFIX"
  # The first start creates the prefix (several seconds); done once here, so
  # that no test pays for it.
  timeout 300 wineboot --init </dev/null
  # Wine's own fonts (its Tahoma among them) where this Wine looks for them,
  # so that the dialogs come out in the face that stands for "MS Shell Dlg".
  mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
  cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
  # A virtual desktop: without a window manager Wine waits 2 s every time a
  # window hides, and the dialogs' pictures get their frames.
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
  wineserver -w
  # Both suites run even when the first fails; a suite that hangs fails
  # instead of holding the run.
  ( cd "$here/build/$build/tests" && timeout 600 wine unit_tests.exe --gtest_brief=1 </dev/null ) ||
    windows_failed="$windows_failed $build:unit"
  ( cd "$here/build/$build/tests" && timeout 900 wine integration_tests.exe --gtest_brief=1 </dev/null ) ||
    windows_failed="$windows_failed $build:integration"
  # The output-name checks once more with Japanese as the system locale, so
  # that the ANSI code page is 932 (double-byte, with trail bytes of 0x5C).
  if command -v localedef >/dev/null && [ -e /usr/share/i18n/locales/ja_JP ]; then
    mkdir -p "$here/build/windows/locale"
    [ -d "$here/build/windows/locale/ja_JP.UTF-8" ] ||
      localedef -i ja_JP -f UTF-8 "$here/build/windows/locale/ja_JP.UTF-8" >/dev/null 2>&1 || true
    ( cd "$here/build/$build/tests" && LOCPATH="$here/build/windows/locale" LC_ALL=ja_JP.UTF-8 \
        timeout 120 wine unit_tests.exe --gtest_brief=1 --gtest_filter='OutputName.*' </dev/null ) ||
      windows_failed="$windows_failed $build:output-names-cp932"
  fi
  wineserver -k 2>/dev/null || true
}

step "Windows tests under Wine (32-bit)"
run_windows_suites windows win32
step "Windows tests under 64-bit Wine (x64)"
run_windows_suites windows64 win64
[ -z "$windows_failed" ] || { echo "Windows tests failed:$windows_failed" >&2; exit 1; }
stop_windows_session
trap - EXIT
if [ -n "$outer_tmpdir" ]; then export TMPDIR="$outer_tmpdir"; else unset TMPDIR; fi
unset WINEPREFIX WINEARCH

step "Settings publication, kept archives, the solid cache and the tarballs' copies under ThreadSanitizer"
# The unit tests built with -fsanitize=thread, of which those that use the
# module's code from several threads at once: the settings re-read while
# other threads use them, the archives kept between requests, the cache's
# tiers and extractor shared by requests, and the threads of a run beside
# the engine's output.
cmake -S "$here" -B "$here/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVU_TESTS=ON -DTAVU_BENCH=OFF \
  -DTAVU_SANITIZE=thread >/dev/null
cmake --build "$here/build/tsan" -j "$jobs" --target unit_tests
tsan_tmp=$(mktemp -d)
TMPDIR="$tsan_tmp" XDG_CACHE_HOME="$tsan_tmp/cache" TSAN_OPTIONS=halt_on_error=1 "$here/build/tsan/tests/unit_tests" \
  --gtest_filter='*RereadsArePublishedWhole*:SolidCacheTest.*:ExtractorTest.*:KeptArchivesTest.*:RunSink.*:BuffersAhead.*:StoreBehind.*:HandedItems.*:UnpackedCopy*:SqliteLockWait.*:SolidCacheDiskTest.StoreEntries*' \
  --gtest_brief=1
rm -rf "$tsan_tmp"

step "Fuzzing: every harness for a bounded time (at most 90 s, side by side)"
# The module and the harnesses built with clang, libFuzzer and the
# sanitizers; the seed corpus made now with /usr/bin/7z, the kept inputs
# beside it. New inputs go to scratch corpora in the build folder; what is
# committed stays as it is. A finding stops its harness and fails the step.
bash "$here/scripts/fuzz-build.sh" "$here/build/fuzz" >/dev/null
fuzz_tmp=$(mktemp -d)
bash "$here/tests/fuzz/make_seed_corpus.sh" "$fuzz_tmp/seeds"
fuzz_bin="$here/build/fuzz/tests/fuzz"
fuzz_kept="$here/tests/fuzz/regressions"
fuzz_pids=()
fuzz_run() {  # fuzz_run HARNESS SECONDS OPTIONS... -- CORPORA...
  local harness=$1 seconds=$2; shift 2
  local options=(); while [ "$1" != "--" ]; do options+=("$1"); shift; done; shift
  mkdir -p "$here/build/fuzz/corpus/$harness" "$fuzz_tmp/findings"
  TAVU_FUZZ_SCRATCH="$fuzz_tmp" setsid "$fuzz_bin/$harness" \
    -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$fuzz_tmp/findings/$harness-" "${options[@]}" \
    "$here/build/fuzz/corpus/$harness" "$@" </dev/null >"$fuzz_tmp/$harness.log" 2>&1 &
  fuzz_pids+=($!)
}
fuzz_run memory_listing_fuzz 90 -dict="$here/tests/fuzz/archives.dict" -max_len=65536 -timeout=20 -rss_limit_mb=2048 \
  -- "$fuzz_tmp/seeds" "$fuzz_kept/memory_listing_fuzz"
# The item routes start extractor runs, which go on after the input that
# started them (a run keeps its entries on disk while no request comes): what
# they hold then is live, not lost, and libFuzzer's check after each input
# cannot tell the two apart. Their leaks are looked for at the process's
# exit instead, after the module's unload has stopped and joined every run.
fuzz_run item_routes_fuzz 90 -dict="$here/tests/fuzz/archives.dict" -max_len=65536 -timeout=60 -rss_limit_mb=3072 \
  -detect_leaks=0 -- "$fuzz_tmp/seeds" "$fuzz_kept/item_routes_fuzz"
fuzz_run terminal_form_fuzz 45 -max_len=4096 -timeout=20 -- "$fuzz_kept/terminal_form_fuzz"
fuzz_run profile_text_fuzz 25 -max_len=4096 -- "$here/tests/fuzz/corpus/profile_text"
fuzz_failed=""
for i in "${!fuzz_pids[@]}"; do
  wait "${fuzz_pids[$i]}" || fuzz_failed="$fuzz_failed $i"
done
for log in "$fuzz_tmp"/*.log; do
  printf '%-22s %s\n' "$(basename "$log" .log)" "$( (grep -aE '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$log" || true) | tail -1)"
done
# The engine's own WIM handler asks for exabytes when a header claims them
# (an input starting "MSWIM"): a real allocator refuses and the module
# answers 6, but the fuzzer stops there with an out-of-memory. Such a stop,
# and nothing else, is not a fault of ours.
engine_wim_ooms_only() {
  local f any=""
  for f in "$fuzz_tmp"/findings/*; do
    [ -e "$f" ] || continue
    any=1
    case $(basename "$f") in *oom-*) ;; *) return 1 ;; esac
    [ "$(head -c 5 "$f")" = "MSWIM" ] || return 1
  done
  [ -n "$any" ]
}
if [ -n "$fuzz_failed" ] && engine_wim_ooms_only; then
  echo "fuzzing stopped at the engine's WIM handler asking for exabytes (not ours):" "$fuzz_tmp"/findings/*
  fuzz_failed=""
fi
if [ -n "$fuzz_failed" ]; then
  for log in "$fuzz_tmp"/*.log; do
    (grep -aE -A40 'tavu_s finding:|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error' "$log" || true) | head -60
  done
  ls -l "$fuzz_tmp/findings" >&2
  echo "a fuzzing harness found a fault; its input is copied to build/fuzz/findings/" >&2
  mkdir -p "$here/build/fuzz/findings" && cp "$fuzz_tmp"/findings/* "$here/build/fuzz/findings/" 2>/dev/null || true
  rm -rf "$fuzz_tmp"
  exit 1
fi
rm -rf "$fuzz_tmp"

step "Solid cache stress: many hosts on one cache folder (60 s on each Linux build)"
# Hosts walk, get, list and dump over one cache folder while the cache is
# cleared through the terminal form, archives are rewritten and hosts are
# killed; its last line gives the counts, its first the seed to run it again
# with (--seed). Both builds run even when the first fails.
stress_tmp=$(mktemp -d)
stress_failed=""
TMPDIR="$stress_tmp" "$here/build/linux/tests/cache_stress" --seconds 60 || stress_failed="$stress_failed release"
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="$lsan_options" UBSAN_OPTIONS=print_stacktrace=1 TMPDIR="$stress_tmp" \
  "$here/build/asan/tests/cache_stress" --seconds 60 || stress_failed="$stress_failed asan"
rm -rf "$stress_tmp"
[ -z "$stress_failed" ] || { echo "the solid cache stress failed:$stress_failed" >&2; exit 1; }
