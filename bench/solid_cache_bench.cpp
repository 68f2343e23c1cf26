// The solid cache against the command-line 7z on the same archive, a solid
// 7z of 240 pictures of 160 KB in one block (and a non-solid 7z of the same
// pictures), each figure a ratio measured in one run:
// - the first walk (spi-host walk: every item in turn, in memory, through a
//   cache that starts empty) vs `7z x -so > /dev/null`, the pure decode, and
//   vs one `7z x` to a folder;
// - the time to the walk's first item vs the whole pure decode;
// - the second walk in the same process (from the memory tier) vs the walk
//   of the non-solid archive;
// - with memory=0, the first walk (disk tier only) and a second walk by
//   another process from the disk tier, vs the pure decode;
// - the peak resident memory of a walk with memory=10 and with the default
//   100, vs 7z x -so;
// - the direct road (solid7z=0, every request decodes the block up to its
//   item) vs the first walk with the cache;
// - the engine's decode with one thread (as the extractor sets it) vs its
//   default thread count, in total time and in time to the first byte.
//
// Every walk runs a module copy in a folder of its own with its settings file
// beside it and its cache folder inside (ModuleFolder), started from a small
// measuring process that reports the walk's exit status, peak resident size
// (wait4) and, for 7z x -so, the time to the first byte of output.
//
// With --write-archives DIR the program only writes its archives into DIR
// (solid.7z, nonsolid.7z), so that bench/wine_walk.sh can walk the very same
// archive under Wine.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/child_measure.h"
#include "bench/ratio_report.h"
#include "bench/walk_output.h"
#include "tests/support/archive_maker.h"
#include "tests/support/module_folder.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kItems = 240;
// The direct road decodes the block up to each item, so its walk grows with
// the square of the item count; it gets an archive of its own this size, and
// the cached walk of that archive is its comparison.
constexpr int kDirectItems = 60;
constexpr std::size_t kItemBytes = 160 * 1024;
constexpr int kPurgeMemoryMB = 10;  // the default purge_memory

const std::string kSevenZip = "/usr/bin/7z";

std::map<std::string, std::string> Pictures(int count) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < count; ++i)
    files["pic" + std::to_string(1000 + i) + ".png"] = bench_support::SampleBytes(kItemBytes, static_cast<unsigned>(i));
  return files;
}

void WriteArchives(const std::string& folder, bool withDirectSubset) {
  const std::map<std::string, std::string> files = Pictures(kItems);
  testing_support::MakeArchive(folder + "/solid.7z", folder + "/src", files, {"-ms=on", "-mx=5"});
  testing_support::MakeArchive(folder + "/nonsolid.7z", folder + "/src", files, {"-ms=off", "-mx=5"});
  fs::remove_all(folder + "/src");
  if (withDirectSubset) {
    testing_support::MakeArchive(folder + "/solid60.7z", folder + "/src60", Pictures(kDirectItems),
                                 {"-ms=on", "-mx=5"});
    fs::remove_all(folder + "/src60");
  }
}

struct Fixture {
  testing_support::TempFolder folder;
  std::string solid, nonSolid, solid60;
  // One module folder per setting, each with its own cache folder.
  testing_support::ModuleFolder defaults{""};
  testing_support::ModuleFolder diskOnly{"memory=0\n"};
  testing_support::ModuleFolder memory10{"memory=10\n"};
  testing_support::ModuleFolder direct{"solid7z=0\n"};
  Fixture() {
    WriteArchives(folder.path(), true);
    solid = folder / "solid.7z";
    nonSolid = folder / "nonsolid.7z";
    solid60 = folder / "solid60.7z";
  }
};

// Made once, and removed with its files when the program ends.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// ---------------------------------------------------------------------------
using bench_support::ParseWalk;
using bench_support::WalkRound;

// Peak resident sizes of the last child of each benchmark, in KiB.
std::map<std::string, long> peakRss;
// Cache files left in the cache folder by the last walk of each benchmark.
std::map<std::string, std::size_t> cacheFiles;

void EmptyFolder(const std::string& path) {
  fs::remove_all(path);
  fs::create_directories(path);
}

std::string ReadText(const std::string& path) {
  std::error_code error;
  if (!fs::exists(path, error)) return "";
  return testing_support::ReadFile(path);
}

// A program that writes nothing worth keeping, timed by the wall clock.
void RunCommandBenchmark(benchmark::State& state, const std::string& key, const std::vector<std::string>& argv,
                         const std::string& mode = "null") {
  testing_support::TempFolder out;
  for (auto _ : state) {
    const bench_support::ChildRun run = bench_support::RunChild(argv, out.path(), mode);
    if (run.status != 0) state.SkipWithError((key + " failed").c_str());
    peakRss[key] = run.maxRssKiB;
    state.PauseTiming();
    EmptyFolder(out.path());
    state.ResumeTiming();
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peakRss[key]) / 1024.0;
}

// The time to 7z x -so's first byte of output, as manual time.
void RunFirstByteBenchmark(benchmark::State& state, const std::string& key, const std::vector<std::string>& argv) {
  testing_support::TempFolder out;
  for (auto _ : state) {
    const bench_support::ChildRun run = bench_support::RunChild(argv, out.path(), "first-byte");
    if (run.status != 0 || run.firstByteSeconds < 0) state.SkipWithError((key + " failed").c_str());
    state.SetIterationTime(run.firstByteSeconds);
  }
}

// Which figure of a walk a benchmark takes.
enum class Figure {
  WallClock,    // the whole process, as the benchmark's own timer sees it
  FirstItem,    // "first item after" of round 1 (manual time)
  SecondRound,  // the walk time of round 2 (manual time)
  WalkTime,     // the walk time of round 1 (manual time)
};

// A walk by spi-host through `module` (through the wide exports when
// `wide`), the cache folder emptied before each iteration when `freshCache`.
void RunWalkBenchmark(benchmark::State& state, const std::string& key, const testing_support::ModuleFolder& module,
                      const std::string& archive, std::size_t expectedItems, Figure figure, bool freshCache,
                      int times = 1, bool wide = false) {
  testing_support::TempFolder out;
  const std::string outputFile = out / "walk.txt";
  std::vector<std::string> args = {archive};
  if (wide) args.insert(args.begin(), "--wide");
  if (times > 1) args.insert(args.end(), {"--times", std::to_string(times)});
  const std::vector<std::string> argv = module.HostArgv("walk", args);
  // No per-user settings file can be found: the one beside the module is used.
  const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + module.folder() / "config"};
  for (auto _ : state) {
    state.PauseTiming();
    if (freshCache) EmptyFolder(module.cache());
    state.ResumeTiming();
    const bench_support::ChildRun run = bench_support::RunChild(argv, out.path(), outputFile, env);
    state.PauseTiming();
    const std::vector<WalkRound> rounds = ParseWalk(ReadText(outputFile));
    bool good = run.status == 0 && rounds.size() == static_cast<std::size_t>(times);
    for (const WalkRound& round : rounds) good = good && round.items == expectedItems && round.crcOk == expectedItems;
    if (!good) {
      state.SkipWithError((key + " failed").c_str());
      state.ResumeTiming();
      break;
    }
    peakRss[key] = run.maxRssKiB;
    cacheFiles[key] = module.CacheFiles().size();
    if (figure == Figure::FirstItem) state.SetIterationTime(rounds[0].firstItemSeconds);
    if (figure == Figure::SecondRound) state.SetIterationTime(rounds[1].seconds);
    if (figure == Figure::WalkTime) state.SetIterationTime(rounds[0].seconds);
    state.ResumeTiming();
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peakRss[key]) / 1024.0;
}

// ---------------------------------------------------------------------------

void BM_PureDecode(benchmark::State& state) {
  RunCommandBenchmark(state, "7z x -so", {kSevenZip, "x", "-so", "-bd", Shared().solid});
}

void BM_PureDecodeOneThread(benchmark::State& state) {
  RunCommandBenchmark(state, "7z x -so -mmt=1", {kSevenZip, "x", "-so", "-bd", "-mmt=1", Shared().solid});
}

void BM_PureDecodeFirstByte(benchmark::State& state) {
  RunFirstByteBenchmark(state, "7z x -so first byte", {kSevenZip, "x", "-so", "-bd", Shared().solid});
}

void BM_PureDecodeOneThreadFirstByte(benchmark::State& state) {
  RunFirstByteBenchmark(state, "7z x -so -mmt=1 first byte",
                        {kSevenZip, "x", "-so", "-bd", "-mmt=1", Shared().solid});
}

void BM_SevenZipExtractSolid(benchmark::State& state) {
  RunCommandBenchmark(state, "7z x solid", {kSevenZip, "x", "-bd", "-y", Shared().solid});
}

void BM_FirstWalk(benchmark::State& state) {
  Fixture& f = Shared();
  RunWalkBenchmark(state, "first walk", f.defaults, f.solid, kItems, Figure::WallClock, true);
}

void BM_FirstWalkWide(benchmark::State& state) {
  Fixture& f = Shared();
  RunWalkBenchmark(state, "first walk, wide", f.defaults, f.solid, kItems, Figure::WallClock, true, 1, true);
}

void BM_FirstWalkFirstItem(benchmark::State& state) {
  Fixture& f = Shared();
  RunWalkBenchmark(state, "first walk, first item", f.defaults, f.solid, kItems, Figure::FirstItem, true);
}

void BM_SecondWalkSameProcess(benchmark::State& state) {
  Fixture& f = Shared();
  RunWalkBenchmark(state, "second walk, same process", f.defaults, f.solid, kItems, Figure::SecondRound, true, 2);
}

void BM_SecondWalkWideSameProcess(benchmark::State& state) {
  Fixture& f = Shared();
  RunWalkBenchmark(state, "second walk, same process, wide", f.defaults, f.solid, kItems, Figure::SecondRound, true,
                   2, true);
}

void BM_WalkNonSolid(benchmark::State& state) {
  Fixture& f = Shared();
  RunWalkBenchmark(state, "walk non-solid", f.defaults, f.nonSolid, kItems, Figure::WalkTime, true);
}

void BM_FirstWalkDiskOnly(benchmark::State& state) {
  Fixture& f = Shared();
  RunWalkBenchmark(state, "first walk, memory=0", f.diskOnly, f.solid, kItems, Figure::WallClock, true);
}

// One walk by a host that then ends fills the disk tier; every measured
// walk is another process that finds the archive there.
void RunWalkOfAnotherProcess(benchmark::State& state, const std::string& key,
                             const testing_support::ModuleFolder& module) {
  Fixture& f = Shared();
  EmptyFolder(module.cache());
  const bench_support::ChildRun fill = bench_support::RunChild(module.HostArgv("walk", {f.solid}), f.folder.path(),
                                                               "null", {"XDG_CONFIG_HOME=" + module.folder() / "config"});
  if (fill.status != 0) {
    state.SkipWithError("filling walk failed");
    for (auto _ : state) {
    }
    return;
  }
  RunWalkBenchmark(state, key, module, f.solid, kItems, Figure::WallClock, false);
}

void BM_SecondWalkFromDisk(benchmark::State& state) {
  RunWalkOfAnotherProcess(state, "second walk from disk, memory=0", Shared().diskOnly);
}

// The default settings: what the first host held in memory reached the disk
// tier before it ended.
void BM_SecondWalkOtherProcess(benchmark::State& state) {
  RunWalkOfAnotherProcess(state, "second walk, other process, defaults", Shared().defaults);
}

void BM_FirstWalkMemory10(benchmark::State& state) {
  Fixture& f = Shared();
  RunWalkBenchmark(state, "first walk, memory=10", f.memory10, f.solid, kItems, Figure::WallClock, true);
}

void BM_FirstWalk60(benchmark::State& state) {
  Fixture& f = Shared();
  RunWalkBenchmark(state, "first walk, 60 items", f.defaults, f.solid60, kDirectItems, Figure::WallClock, true);
}

void BM_WalkDirect60(benchmark::State& state) {
  Fixture& f = Shared();
  RunWalkBenchmark(state, "direct walk, 60 items", f.direct, f.solid60, kDirectItems, Figure::WallClock, true);
}

BENCHMARK(BM_PureDecode)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PureDecodeOneThread)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PureDecodeFirstByte)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_PureDecodeOneThreadFirstByte)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_SevenZipExtractSolid)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FirstWalk)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FirstWalkWide)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SecondWalkWideSameProcess)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_FirstWalkFirstItem)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_SecondWalkSameProcess)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_WalkNonSolid)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_FirstWalkDiskOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SecondWalkFromDisk)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SecondWalkOtherProcess)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FirstWalkMemory10)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FirstWalk60)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WalkDirect60)->Unit(benchmark::kMillisecond)->Iterations(1);

void PrintPeak(const char* label, const std::string& key, const std::string& against) {
  const long a = peakRss[key], b = peakRss[against];
  std::printf("  %-62s %7ld KiB / %7ld KiB = %.3f\n", label, a, b,
              b > 0 ? static_cast<double>(a) / static_cast<double>(b) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == bench_support::kMeasureSwitch) return bench_support::MeasureChild(argc, argv);
  if (argc > 2 && std::string(argv[1]) == "--write-archives") {
    fs::create_directories(argv[2]);
    WriteArchives(argv[2], false);
    return 0;
  }
  Shared();
  const int status = bench_support::RunAndReportRatios(
      argc, argv,
      {{"first walk / 7z x -so (pure decode)", "BM_FirstWalk/iterations:5", "BM_PureDecode/iterations:5"},
       {"first walk / 7z x to a folder", "BM_FirstWalk/iterations:5", "BM_SevenZipExtractSolid/iterations:5"},
       {"first walk, wide exports / first walk, narrow (target <= 1.2)", "BM_FirstWalkWide/iterations:5",
        "BM_FirstWalk/iterations:5"},
       {"second walk, same process, wide / narrow (target <= 1.2)",
        "BM_SecondWalkWideSameProcess/iterations:3/manual_time", "BM_SecondWalkSameProcess/iterations:3/manual_time"},
       {"first item of the first walk / 7z x -so (whole decode)",
        "BM_FirstWalkFirstItem/iterations:3/manual_time", "BM_PureDecode/iterations:5"},
       {"second walk, same process / walk of the non-solid 7z",
        "BM_SecondWalkSameProcess/iterations:3/manual_time", "BM_WalkNonSolid/iterations:3/manual_time"},
       {"first walk, memory=0 (disk tier) / 7z x -so", "BM_FirstWalkDiskOnly/iterations:3",
        "BM_PureDecode/iterations:5"},
       {"second walk, other process, from disk (memory=0) / 7z x -so", "BM_SecondWalkFromDisk/iterations:3",
        "BM_PureDecode/iterations:5"},
       {"second walk, other process, defaults / 7z x -so (target <= 0.25)",
        "BM_SecondWalkOtherProcess/iterations:3", "BM_PureDecode/iterations:5"},
       {"first walk, memory=10 / first walk, memory=100", "BM_FirstWalkMemory10/iterations:3",
        "BM_FirstWalk/iterations:5"},
       {"direct road (solid7z=0) / first walk, cache (60 items)", "BM_WalkDirect60/iterations:1",
        "BM_FirstWalk60/iterations:3"},
       {"7z x -so -mmt=1 / 7z x -so (whole decode)", "BM_PureDecodeOneThread/iterations:5",
        "BM_PureDecode/iterations:5"},
       {"7z x -so -mmt=1 / 7z x -so (first byte)", "BM_PureDecodeOneThreadFirstByte/iterations:3/manual_time",
        "BM_PureDecodeFirstByte/iterations:3/manual_time"},
       {"7z x -so first byte / 7z x -so whole decode", "BM_PureDecodeFirstByte/iterations:3/manual_time",
        "BM_PureDecode/iterations:5"},
       {"7z x -so -mmt=1 first byte / 7z x -so whole decode",
        "BM_PureDecodeOneThreadFirstByte/iterations:3/manual_time", "BM_PureDecode/iterations:5"}});

  std::printf("\npeak resident memory of the child, started from a small measuring process (same run, same file):\n");
  PrintPeak("first walk, memory=10 / first walk, memory=100", "first walk, memory=10", "first walk");
  PrintPeak("first walk, memory=100 / 7z x -so", "first walk", "7z x -so");
  PrintPeak("first walk, memory=10 / 7z x -so", "first walk, memory=10", "7z x -so");
  PrintPeak("first walk, memory=0 / 7z x -so", "first walk, memory=0", "7z x -so");
  PrintPeak("second walk from disk, memory=0 / 7z x -so", "second walk from disk, memory=0", "7z x -so");
  PrintPeak("7z x -so -mmt=1 / 7z x -so", "7z x -so -mmt=1", "7z x -so");
  // The memory tier may hold up to its limit, and overshoots it by at most
  // one purge amount before a purge brings it back; the rest of a walk's
  // peak is the engine's own and the host's. The runs decode with the
  // engine's default threads, whose buffers are the engine's: the engine's
  // peak is that of `7z x -so` with the same threads.
  const long engine = peakRss["7z x -so"];
  for (const auto& [key, limitMB] : std::vector<std::pair<std::string, long>>{{"first walk", 100},
                                                                             {"first walk, memory=10", 10}}) {
    const long walk = peakRss[key];
    const long bound = engine + (limitMB + kPurgeMemoryMB) * 1024;
    std::printf("  %-62s %7ld KiB above the engine's, bound %ld KiB (%ld MB + %d MB purge): %s\n",
                (key + " minus 7z x -so").c_str(), walk - engine, bound - engine, limitMB, kPurgeMemoryMB,
                walk <= bound ? "within" : "OVER");
  }
  std::printf("\ncache files (tavu_s*.tmp) left after the last walk:\n");
  for (const auto& [key, count] : cacheFiles) std::printf("  %-62s %zu\n", key.c_str(), count);
  std::printf("\narchive: %d items of %zu KiB, solid (one block) and non-solid, 7z -mx=5; direct road: %d items\n",
              kItems, kItemBytes / 1024, kDirectItems);
  return status;
}
