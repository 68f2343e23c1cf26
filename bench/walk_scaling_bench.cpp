// How a walk grows with the number of items: a host (spi-host walk: the
// listing once, then every item in turn, in memory) walking stored zips of
// 10,000 and of 50,000 small items, against each other and against the
// engine's own command on the 50,000 (`7z x -oDIR`, and `7z x -so` to
// /dev/null). Every request finds its record in the cached listing by its
// position, so a walk's cost should grow with the items, not faster: the
// 50,000 walk about 5 times the 10,000 one.
//
// The archives hold 100 folders of small pictures, made here with
// /usr/bin/7z (`-tzip -mx=0`); the folders' own entries are items that the
// listing leaves out, so positions and records part after the first one.
// Each figure is the median of a few repetitions, run in random order among
// those of the other figures, each a child process timed by the wall clock.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/child_measure.h"
#include "bench/ratio_report.h"
#include "bench/walk_output.h"
#include "tests/support/archive_maker.h"
#include "tests/support/module_folder.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSmallItems = 10000;
constexpr int kLargeItems = 50000;
constexpr int kFolders = 100;
constexpr std::size_t kItemBytes = 64;
constexpr int kRepetitions = 5;
const std::string kSevenZip = "/usr/bin/7z";

// A stored zip of `items` files of kItemBytes, spread over kFolders folders.
void MakeStoredZip(const std::string& archive, const std::string& source, int items) {
  for (int i = 0; i < items; ++i) {
    const std::string folder = source + "/d" + std::to_string(i % kFolders);
    if (i < kFolders) fs::create_directories(folder);
    testing_support::WriteFile(folder + "/pic" + std::to_string(100000 + i) + ".png",
                               testing_support::NoiseBytes(kItemBytes, static_cast<unsigned>(i)));
  }
  // The folders are named, not the files, so the command line stays short.
  const auto made = testing_support::RunTool(
      {"/bin/sh", "-c", "cd '" + source + "' && " + kSevenZip + " a -bd -y -tzip -mx=0 '" + archive + "' d*"});
  if (made.status != 0) throw std::runtime_error("7z a failed: " + made.out + made.err);
  fs::remove_all(source);
}

struct Fixture {
  testing_support::TempFolder folder;
  std::string small = folder / "small.zip", large = folder / "large.zip";
  testing_support::ModuleFolder module{""};
  Fixture() {
    MakeStoredZip(small, folder / "src", kSmallItems);
    MakeStoredZip(large, folder / "src", kLargeItems);
  }
};

// Made once, and removed with its files when the program ends.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// spi-host's own time of each walk (without the start of the process and
// the module), by the walk's item count.
std::map<int, std::vector<double>> walkSeconds;

void RunWalk(benchmark::State& state, const std::string& archive, int items) {
  const testing_support::ModuleFolder& module = Shared().module;
  testing_support::TempFolder out;
  const std::string report = out / "walk.txt";
  const std::vector<std::string> argv = module.HostArgv("walk", {archive});
  const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + module.folder() / "config"};
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const bench_support::ChildRun run = bench_support::RunChild(argv, out.path(), report, env);
    const double seconds = SecondsSince(start);
    const std::vector<bench_support::WalkRound> rounds = bench_support::ParseWalk(testing_support::ReadFile(report));
    const auto count = static_cast<std::size_t>(items);
    if (run.status != 0 || rounds.size() != 1 || rounds[0].items != count || rounds[0].crcOk != count) {
      state.SkipWithError("walk failed");
      break;
    }
    walkSeconds[items].push_back(rounds[0].seconds);
    state.SetIterationTime(seconds);
  }
}

// "7z x -oDIR" into a fresh folder, or "7z x -so" to /dev/null.
void RunSevenZip(benchmark::State& state, const std::string& archive, bool toFolder) {
  testing_support::TempFolder out;
  const std::string target = out / "x";
  std::vector<std::string> argv = {kSevenZip, "x", "-bd", "-y", toFolder ? "-o" + target : "-so", archive};
  for (auto _ : state) {
    fs::remove_all(target);
    fs::create_directories(target);
    const Clock::time_point start = Clock::now();
    const bench_support::ChildRun run = bench_support::RunChild(argv, out.path(), "null");
    const double seconds = SecondsSince(start);
    if (run.status != 0) {
      state.SkipWithError("7z failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
}

void Register(const std::string& name, std::function<void(benchmark::State&)> body) {
  bench_support::RegisterRepeated(name, kRepetitions, std::move(body));
}

std::map<std::string, double> seconds;

double Seconds(const std::string& name) { return bench_support::SecondsOf(seconds, name); }

void Row(const std::string& label, double a, double b, const std::string& target) {
  char ratio[16] = "n/a";
  if (a > 0 && b > 0) std::snprintf(ratio, sizeof ratio, "%.3f", a / b);
  std::printf("  %-58s %9.1f ms %9.1f ms %7s  %s\n", label.c_str(), a * 1000, b * 1000, ratio, target.c_str());
}

void PrintTable() {
  std::printf("\nratios (same run, same files; medians of %d repetitions):\n", kRepetitions);
  std::printf("  %-58s %12s %12s %7s  %s\n", "figure", "measured", "against", "ratio", "target");
  Row("walk 50,000 / walk 10,000, stored zip", Seconds("BM_Walk50000"), Seconds("BM_Walk10000"), "<= 5.5");
  Row("  the same, spi-host's own walk time (no process start)", bench_support::Median(walkSeconds[kLargeItems]),
      bench_support::Median(walkSeconds[kSmallItems]), "<= 5.5");
  Row("walk 50,000 / 7z x -oDIR of it", Seconds("BM_Walk50000"), Seconds("BM_SevenZipToFolder50000"), "<= 1.0");
  Row("walk 50,000 / 7z x -so of it", Seconds("BM_Walk50000"), Seconds("BM_SevenZipToStdout50000"), "");
  Row("7z x -oDIR 50,000 / 10,000 (for comparison)", Seconds("BM_SevenZipToFolder50000"),
      Seconds("BM_SevenZipToFolder10000"), "");
  std::printf("\n  walks: spi-host walk in a child process, its wall clock (start, listing, every item in memory,\n"
              "  CRC-checked, exit); 7z x: the child's wall clock. Archives: %d folders of %zu-byte items.\n",
              kFolders, kItemBytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == bench_support::kMeasureSwitch) return bench_support::MeasureChild(argc, argv);
  Fixture& f = Shared();
  Register("BM_Walk10000", [&f](benchmark::State& s) { RunWalk(s, f.small, kSmallItems); });
  Register("BM_Walk50000", [&f](benchmark::State& s) { RunWalk(s, f.large, kLargeItems); });
  Register("BM_SevenZipToFolder10000", [&f](benchmark::State& s) { RunSevenZip(s, f.small, true); });
  Register("BM_SevenZipToFolder50000", [&f](benchmark::State& s) { RunSevenZip(s, f.large, true); });
  Register("BM_SevenZipToStdout50000", [&f](benchmark::State& s) { RunSevenZip(s, f.large, false); });
  seconds = bench_support::RunInterleavedAndCollectSeconds(argc, argv, bench_support::Aggregate::Median);
  PrintTable();
  return 0;
}
