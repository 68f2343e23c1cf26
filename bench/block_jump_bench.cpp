// A viewer that jumps into a later block of a solid archive: a solid 7z of
// 200 pictures of 500 KB in ten solid blocks of 20 (`7z a -ms=20f`), its
// last picture asked first by a fresh host with a fresh cache (spi-host get),
// against the engine decoding that picture alone (`7z x -so ARCHIVE ITEM`,
// which decodes its block only) and the whole archive (`7z x -so`); and the
// first walk of the same archive against the whole decode, by the wall clock
// (the run decodes independent blocks at once) and by processor time (the
// rest still ends up decoded once). Each figure is the median of a few
// repetitions, run in random order among those of the others, each a child
// process timed by the wall clock, its processor time its own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/child_measure.h"
#include "bench/ratio_report.h"
#include "tests/support/archive_maker.h"
#include "tests/support/module_folder.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kItems = 200;
constexpr int kPerBlock = 20;
constexpr std::size_t kItemBytes = 500 * 1000;
constexpr int kRepetitions = 5;
const std::string kSevenZip = "/usr/bin/7z";

std::string ItemName(int i) { return "p" + std::to_string(100 + i) + ".png"; }

// Bytes that the engine's decoder works on as on a picture's: random, six
// bits of each byte (LZMA packs them to about three quarters; wholly random
// bytes would be stored as they are and cost the decoder nothing).
std::string PictureBytes(std::size_t size, unsigned seed) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes = testing_support::NoiseBytes(size, seed);
  for (char& c : bytes) c = kAlphabet[static_cast<unsigned char>(c) & 63];
  return bytes;
}

struct Fixture {
  testing_support::TempFolder folder;
  std::string archive = folder / "ten.7z";
  testing_support::ModuleFolder module{""};
  Fixture() {
    std::map<std::string, std::string> files;
    for (int i = 0; i < kItems; ++i) files[ItemName(i)] = PictureBytes(kItemBytes, 7000 + i);
    testing_support::MakeArchive(archive, folder / "src", files,
                                 {"-ms=" + std::to_string(kPerBlock) + "f", "-mx=5"});
    fs::remove_all(folder / "src");
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// The processor time of each repetition, by benchmark.
std::map<std::string, std::vector<double>>& CpuSeconds() {
  static std::map<std::string, std::vector<double>> seconds;
  return seconds;
}

// One child process, timed; `before` runs first, outside the time.
void RunTimed(benchmark::State& state, const std::string& name, const std::vector<std::string>& argv,
              std::function<void()> before = {}) {
  testing_support::TempFolder out;
  const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + Shared().module.folder() / "config"};
  for (auto _ : state) {
    if (before) before();
    const Clock::time_point start = Clock::now();
    const bench_support::ChildRun run = bench_support::RunChild(argv, out.path(), "null", env);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (run.status != 0) {
      state.SkipWithError("the child failed");
      break;
    }
    state.SetIterationTime(seconds);
    CpuSeconds()[name].push_back(run.cpuSeconds());
  }
}

void EmptyCache() {
  for (const auto& entry : fs::directory_iterator(Shared().module.cache())) fs::remove_all(entry.path());
}

void Register(const std::string& name, std::function<void(benchmark::State&)> body) {
  bench_support::RegisterRepeated(name, kRepetitions, std::move(body));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == bench_support::kMeasureSwitch) return bench_support::MeasureChild(argc, argv);
  Fixture& f = Shared();
  const std::string last = std::to_string(kItems - 1);
  Register("BM_JumpToTheLastPicture", [&](benchmark::State& s) {
    RunTimed(s, "BM_JumpToTheLastPicture", f.module.HostArgv("get", {f.archive, last}), EmptyCache);
  });
  Register("BM_FirstWalk", [&](benchmark::State& s) {
    RunTimed(s, "BM_FirstWalk", f.module.HostArgv("walk", {f.archive}), EmptyCache);
  });
  Register("BM_SevenZipTheLastPicture", [&](benchmark::State& s) {
    RunTimed(s, "BM_SevenZipTheLastPicture", {kSevenZip, "x", "-so", "-bd", f.archive, ItemName(kItems - 1)});
  });
  Register("BM_SevenZipWhole",
           [&](benchmark::State& s) { RunTimed(s, "BM_SevenZipWhole", {kSevenZip, "x", "-so", "-bd", f.archive}); });
  const std::map<std::string, double> seconds =
      bench_support::RunInterleavedAndCollectSeconds(argc, argv, bench_support::Aggregate::Median);
  const auto at = [&](const char* name) { return bench_support::SecondsOf(seconds, name); };
  const double jump = at("BM_JumpToTheLastPicture"), item = at("BM_SevenZipTheLastPicture");
  const double whole = at("BM_SevenZipWhole"), walk = at("BM_FirstWalk");
  std::printf("\nratios (same run, same file; medians of %d repetitions):\n", kRepetitions);
  std::printf("  %-52s %9s %9s %7s  %s\n", "figure", "measured", "against", "ratio", "target");
  const auto row = [](const char* label, double a, double b, const char* target) {
    std::printf("  %-52s %7.1f ms %7.1f ms %7.3f  %s\n", label, a * 1000, b * 1000, b > 0 ? a / b : 0.0, target);
  };
  row("last picture asked first / 7z x -so ARCHIVE ITEM", jump, item, "<= 1.5 (or 0.1 s more)");
  row("last picture asked first / 7z x -so (whole)", jump, whole, "<= 0.3");
  row("first walk / 7z x -so (whole)", walk, whole, "<= 0.6 (four cores or more)");
  const double walkCpu = bench_support::Median(CpuSeconds()["BM_FirstWalk"]);
  const double wholeCpu = bench_support::Median(CpuSeconds()["BM_SevenZipWhole"]);
  row("first walk / 7z x -so (whole), processor time", walkCpu, wholeCpu, "<= 1.1");
  std::printf("\n  archive: %d items of %zu bytes, solid blocks of %d (7z -mx=5); each figure a child process\n"
              "  (spi-host, fresh cache folder), its wall clock; %u cores\n",
              kItems, kItemBytes, kPerBlock, std::thread::hardware_concurrency());
  return 0;
}
