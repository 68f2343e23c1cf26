// Items out of archives against the command-line 7z on the same files:
// - one 100 MB item through GetFile in memory mode vs `7z x -so` of it, in
//   time and in the peak resident memory of a child process (spi-host get
//   vs 7z, read from wait4's rusage);
// - spi-host walk (every item in turn, in memory) over a non-solid archive
//   of 300 items vs one `7z x` of the whole archive;
// - the same walk over a solid archive of the same 300 items, where every
//   request decodes the items before its own (the direct road: a module copy
//   whose settings switch the solid cache off), vs one `7z x`;
// - ExtractSolidArchive over that solid archive (spi-host dump, which writes
//   the files as 7z x does) vs one `7z x`.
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
#include <string>
#include <vector>

#include "bench/child_measure.h"
#include "bench/ratio_report.h"
#include "platform/memory.h"
#include "tests/support/archive_maker.h"
#include "tests/support/module_folder.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tools/plugin_api.h"

namespace {

constexpr int kItems = 300;
constexpr std::size_t kItemBytes = 24 * 1024;
constexpr std::size_t kBigBytes = 100u * 1024 * 1024;

struct Fixture {
  testing_support::TempFolder folder;
  std::string big, solid, nonSolid;
  host::Plugin plugin;
  testing_support::ModuleFolder direct{"solid7z=0\n"};
  Fixture() {
    std::map<std::string, std::string> files;
    for (int i = 0; i < kItems; ++i)
      files["pic" + std::to_string(1000 + i) + ".png"] = bench_support::SampleBytes(kItemBytes, static_cast<unsigned>(i));
    solid = folder / "solid.7z";
    nonSolid = folder / "nonsolid.7z";
    testing_support::MakeArchive(solid, folder / "src", files, {"-ms=on", "-mx=5"});
    testing_support::MakeArchive(nonSolid, folder / "src", files, {"-ms=off", "-mx=5"});
    big = folder / "big.7z";
    testing_support::MakeArchive(big, folder / "bigsrc", {{"big.bin", bench_support::SampleBytes(kBigBytes, 7)}},
                                 {"-mx=1", "-mmt=2"});
    std::filesystem::remove_all(folder / "src");
    std::filesystem::remove_all(folder / "bigsrc");
    plugin.Load(TAVU_PLUGIN_PATH);
  }
};

// Made once, and removed with its files when the program ends.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// Peak resident sizes of the last child of each benchmark, in KiB.
std::map<std::string, long> peakRss;

void RunChildBenchmark(benchmark::State& state, const std::string& key,
                       const std::vector<std::string>& argv) {
  testing_support::TempFolder out;
  for (auto _ : state) {
    const bench_support::ChildRun run = bench_support::RunChild(argv, out.path());
    if (run.status != 0) state.SkipWithError((key + " failed").c_str());
    peakRss[key] = run.maxRssKiB;
    state.PauseTiming();
    std::filesystem::remove_all(out.path());
    std::filesystem::create_directories(out.path());
    state.ResumeTiming();
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peakRss[key]) / 1024.0;
}

const std::string kSevenZip = "/usr/bin/7z";

void BM_GetFileMemory100MB(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    host::HLOCAL block = nullptr;
    if (f.plugin.getFile(f.big.c_str(), 0, &block, 0x100, nullptr, 0) != 0) state.SkipWithError("GetFile failed");
    benchmark::DoNotOptimize(block);
    platform::LocalRelease(block);
  }
}

void BM_SevenZipToStdout100MB(benchmark::State& state) {
  RunChildBenchmark(state, "7z x -so", {kSevenZip, "x", "-so", "-bd", Shared().big});
}

void BM_SpiHostGet100MB(benchmark::State& state) {
  RunChildBenchmark(state, "spi-host get", {TAVU_SPI_HOST_PATH, "get", TAVU_PLUGIN_PATH, Shared().big, "0"});
}

void BM_WalkNonSolid(benchmark::State& state) {
  RunChildBenchmark(state, "walk non-solid", {TAVU_SPI_HOST_PATH, "walk", TAVU_PLUGIN_PATH, Shared().nonSolid});
}

void BM_SevenZipExtractNonSolid(benchmark::State& state) {
  RunChildBenchmark(state, "7z x non-solid", {kSevenZip, "x", "-bd", "-y", Shared().nonSolid});
}

void BM_WalkSolidDirect(benchmark::State& state) {
  const testing_support::ModuleFolder& direct = Shared().direct;
  // The child finds no per-user settings file, so the one beside the copy
  // (solid7z=0) is the one in use.
  const char* before = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = before != nullptr ? before : "";
  ::setenv("XDG_CONFIG_HOME", (direct.folder() / "config").c_str(), 1);
  RunChildBenchmark(state, "walk solid", direct.HostArgv("walk", {Shared().solid}));
  if (before != nullptr)
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
}

void BM_DumpSolid(benchmark::State& state) {
  RunChildBenchmark(state, "dump solid", {TAVU_SPI_HOST_PATH, "dump", TAVU_PLUGIN_PATH, Shared().solid, "."});
}

void BM_SevenZipExtractSolid(benchmark::State& state) {
  RunChildBenchmark(state, "7z x solid", {kSevenZip, "x", "-bd", "-y", Shared().solid});
}

BENCHMARK(BM_GetFileMemory100MB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SevenZipToStdout100MB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SpiHostGet100MB)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WalkNonSolid)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SevenZipExtractNonSolid)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WalkSolidDirect)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DumpSolid)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SevenZipExtractSolid)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == bench_support::kMeasureSwitch) return bench_support::MeasureChild(argc, argv);
  Shared();
  const int status = bench_support::RunAndReportRatios(
      argc, argv,
      {{"GetFile memory mode / 7z x -so (one 100 MB item)", "BM_GetFileMemory100MB/iterations:3",
        "BM_SevenZipToStdout100MB/iterations:3"},
       {"walk / 7z x (300 items, non-solid 7z)", "BM_WalkNonSolid/iterations:3",
        "BM_SevenZipExtractNonSolid/iterations:3"},
       {"walk, direct road / 7z x (300 items, solid 7z)", "BM_WalkSolidDirect/iterations:1",
        "BM_SevenZipExtractSolid/iterations:5"},
       {"ExtractSolidArchive (dump) / 7z x (300 items, solid 7z)", "BM_DumpSolid/iterations:5",
        "BM_SevenZipExtractSolid/iterations:5"}});
  const long get = peakRss["spi-host get"], sevenZip = peakRss["7z x -so"];
  std::printf("\npeak resident memory of the child, started from a small measuring process (same run, same file):\n");
  std::printf("  %-60s %ld KiB / %ld KiB = %.3f\n", "spi-host get (memory mode) / 7z x -so (100 MB item)", get,
              sevenZip, sevenZip > 0 ? static_cast<double>(get) / static_cast<double>(sevenZip) : 0.0);
  return status;
}
