// Two builds of the module side by side in one run, on the same archives, so
// that a change meant to keep behaviour shows at once whether it cost time:
// each figure of the build after it against the build before it, and both
// against the engine's own command (`7z x -so` of the same archive):
// - the first walk of solid_cache_bench's solid 7z (240 pictures of 160 KB,
//   one block): spi-host walk, listing then every item in memory, in a fresh
//   process with a fresh cache folder; the child's wall clock;
// - the second walk in the same process, served from the memory tier: this
//   program as a host (--child-memory-tier) walks the solid 7z twice, the
//   second walk timed to the microsecond;
// - the walk of kept_archives_bench's stored zip (4000 pictures of 4 KB),
//   every item through the kept archive; the child's wall clock, and
//   spi-host's own time of the walk; three times a round, being short;
// - one request served from the memory tier: the same host, after its two
//   walks, times GetFile of every item in turn, again and again; the median
//   of those requests.
//
// Every figure is taken in a fresh process with a fresh cache folder, the
// two builds one right after the other, the one that goes first changing
// from round to round, and the engine's commands in the same rounds; after
// one round that is not counted, each figure is the median of the rounds.
// The spread of the ratio over the rounds, and the processor time that other
// programs used meanwhile, say how far the run can be trusted.
//
//   before_after_bench --before=BUILD [--after=BUILD] [--rounds=N] [--requests=N]
//
// BUILD is a build folder (its tavu_s.spi and spi-host) or a module file (the
// spi-host beside it, else this build's); TAVU_BEFORE and TAVU_AFTER may
// stand for the switches. Without --after the build is this program's own.
// The archives are the ones solid_cache_bench and kept_archives_bench write
// (--write-archives), by the programs beside this one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/child_measure.h"
#include "bench/machine_load.h"
#include "bench/module_setup.h"
#include "bench/ratio_report.h"
#include "bench/walk_output.h"
#include "platform/abi.h"
#include "platform/memory.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tools/crc32.h"
#include "tools/plugin_api.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench_support::Median;
using bench_support::ModuleSetup;

constexpr std::size_t kSolidItems = 240;
constexpr std::size_t kZipItems = 4000;
constexpr int kDefaultRounds = 21;
constexpr int kDefaultRequests = 2400;
constexpr double kTarget = 1.05;
constexpr char kChildSwitch[] = "--child-memory-tier";
constexpr std::uint32_t kMemoryMode = 0x100;
const std::string kSevenZip = "/usr/bin/7z";

void Check(bool good, const std::string& what) {
  if (!good) throw std::runtime_error(what);
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string ProgramFolder() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

// ---------------------------------------------------------------------------
// The builds.

struct Build {
  std::string module, host;
};

// A build folder or a module file, as the command line names it.
Build FindBuild(const std::string& given) {
  const fs::path path = fs::absolute(fs::u8path(given));
  Build build;
  build.module = (fs::is_directory(path) ? path / kModuleFileName : path).string();
  Check(fs::is_regular_file(build.module), "no module at " + build.module);
  const fs::path host = fs::path(build.module).parent_path() / "spi-host";
  build.host = fs::is_regular_file(host) ? host.string() : TAVU_SPI_HOST_PATH;
  return build;
}

// ---------------------------------------------------------------------------
// The archives, written by the benchmarks whose figures these are.

struct Archives {
  testing_support::TempFolder folder;
  std::string solid, zip;
  Archives() {
    solid = WrittenBy("solid_cache_bench", "solid", "solid.7z");
    zip = WrittenBy("kept_archives_bench", "kept", "stored.zip");
  }

 private:
  std::string WrittenBy(const std::string& program, const std::string& into, const std::string& name) {
    const std::string target = folder / into;
    const testing_support::ToolResult made =
        testing_support::RunTool({ProgramFolder() + "/" + program, "--write-archives", target});
    Check(made.status == 0 && fs::is_regular_file(target + "/" + name), program + " --write-archives failed");
    return target + "/" + name;
  }
};

// ---------------------------------------------------------------------------
// The figures of one build, each child in a fresh process.

testing_support::TempFolder& Outputs() {
  static testing_support::TempFolder folder;
  return folder;
}

// A child through the measuring process, timed by the wall clock from before
// the measuring process starts until it has reported: the same small
// start-up for every figure. Its standard output is read back.
std::string RunTimed(const std::vector<std::string>& argv, const std::vector<std::string>& env, double* seconds) {
  const std::string output = Outputs() / "out.txt";
  const Clock::time_point start = Clock::now();
  const bench_support::ChildRun run = bench_support::RunChild(argv, Outputs().path(), output, env);
  *seconds = SecondsSince(start);
  Check(run.status == 0, argv[0] + " " + argv[1] + " failed");
  return testing_support::ReadFile(output);
}

// Figures of one build taken by one child, in seconds, by name.
using Figures = std::map<std::string, double>;

// spi-host walk of `archive`, every item CRC-checked, from a cache folder
// emptied first: the child's wall clock, and spi-host's own time of the walk
// (without the start of the process, the module and the engine).
double Walk(const ModuleSetup& setup, const std::string& archive, std::size_t items, double* ownSeconds = nullptr) {
  setup.EmptyCache();
  double seconds = 0;
  const std::vector<bench_support::WalkRound> rounds =
      bench_support::ParseWalk(RunTimed(setup.HostArgv("walk", {archive}), setup.env(), &seconds));
  Check(rounds.size() == 1 && rounds[0].items == items && rounds[0].crcOk == items,
        "walk of " + archive + " through " + setup.module() + " failed");
  if (ownSeconds != nullptr) *ownSeconds = rounds[0].seconds;
  return seconds;
}

void FirstWalk(const ModuleSetup& setup, const Archives& archives, Figures* figures) {
  (*figures)["first walk"] = Walk(setup, archives.solid, kSolidItems);
}

void ZipWalk(const ModuleSetup& setup, const Archives& archives, Figures* figures) {
  (*figures)["zip walk"] = Walk(setup, archives.zip, kZipItems, &(*figures)["zip walk, own time"]);
}

int requestsPerChild = kDefaultRequests;

// This program as a --child-memory-tier host through the module (run by the
// measuring process, whose own program is this one), from a cache folder
// emptied first: what it printed, each line "NAME SECONDS s".
void MemoryTier(const ModuleSetup& setup, const Archives& archives, Figures* figures) {
  setup.EmptyCache();
  double seconds = 0;
  const std::string out =
      RunTimed({"/proc/self/exe", kChildSwitch, setup.module(), archives.solid,
                std::to_string(requestsPerChild)},
               setup.env(), &seconds);
  for (const std::string name : {"second walk", "request median"}) {
    const std::size_t at = out.find(name + " ");
    const double value = at == std::string::npos ? -1 : std::atof(out.c_str() + at + name.size() + 1);
    Check(value > 0, name + " through " + setup.module() + " failed");
    (*figures)[name] = value;
  }
}

double EngineDecode(const std::string& archive) {
  double seconds = 0;
  RunTimed({kSevenZip, "x", "-so", "-bd", archive}, {}, &seconds);
  return seconds;
}

// A host that reads the memory tier, timed to the microsecond, which
// spi-host's printed walk times are not.
class MemoryTierHost {
 public:
  bool Open(const char* module, const char* archive) {
    archive_ = archive;
    host::HLOCAL listing = nullptr;
    if (!plugin_.Load(module) || plugin_.getFile == nullptr || plugin_.getArchiveInfo(archive, 0, 0, &listing) != 0)
      return false;
    for (auto* r = static_cast<const host::fileInfo*>(listing); r->method[0] != 0; ++r) records_.push_back(*r);
    platform::LocalRelease(listing);
    return !records_.empty();
  }

  // A walk as spi-host makes it: the listing, then every item in memory,
  // CRC-checked.
  bool Walk(double* seconds) {
    const Clock::time_point start = Clock::now();
    host::HLOCAL listing = nullptr;
    if (plugin_.getArchiveInfo(archive_, 0, 0, &listing) != 0) return false;
    platform::LocalRelease(listing);
    bool good = true;
    for (const host::fileInfo& record : records_) good = Request(record, nullptr) && good;
    *seconds = SecondsSince(start);
    return good;
  }

  // The items in turn, `count` requests, each timed alone (the CRC check
  // after its clock has stopped).
  bool Requests(std::size_t count, std::vector<double>* seconds) {
    seconds->resize(count);
    for (std::size_t k = 0; k < count; ++k)
      if (!Request(records_[k % records_.size()], &(*seconds)[k])) return false;
    return true;
  }

 private:
  bool Request(const host::fileInfo& record, double* seconds) {
    host::HLOCAL block = nullptr;
    const Clock::time_point start = Clock::now();
    const int code =
        plugin_.getFile(archive_, static_cast<HostLong>(record.position), &block, kMemoryMode, nullptr, 0);
    if (seconds != nullptr) *seconds = SecondsSince(start);
    const bool good = code == 0 && host::Crc32(block, record.filesize) == record.crc;
    platform::LocalRelease(block);
    return good;
  }

  host::Plugin plugin_;
  const char* archive_ = nullptr;
  std::vector<host::fileInfo> records_;
};

//   --child-memory-tier MODULE ARCHIVE COUNT
// walks the archive once through the module, so that every item is in the
// memory tier, then once more, timed, and then asks for the items in turn
// COUNT times; prints the second walk's time and the requests' median.
int ChildMemoryTier(int argc, char** argv) {
  MemoryTierHost host;
  if (argc != 5 || !host.Open(argv[2], argv[3])) return 2;
  double first = 0, second = 0;
  std::vector<double> requests;
  if (!host.Walk(&first) || !host.Walk(&second) || !host.Requests(std::strtoul(argv[4], nullptr, 10), &requests))
    return 1;
  std::printf("first walk %.9f s\nsecond walk %.9f s\nrequest median %.9f s\n", first, second, Median(requests));
  return 0;
}

// ---------------------------------------------------------------------------
// The rounds.

using Measure = std::function<void(const ModuleSetup&, const Archives&, Figures*)>;

// Every round's figures of each side, by name, and 7z x -so by archive.
struct Run {
  std::map<std::string, std::vector<double>> before, after, engine;
};

void MeasureRound(Run& run, const Archives& archives, const ModuleSetup& before, const ModuleSetup& after,
                  bool beforeFirst, bool counted) {
  // The zip walk is short, and the machine's hiccups weigh on it the most:
  // it is taken three times a round.
  for (const Measure& measure :
       {Measure(FirstWalk), Measure(MemoryTier), Measure(ZipWalk), Measure(ZipWalk), Measure(ZipWalk)}) {
    Figures b, a;
    if (beforeFirst) {
      measure(before, archives, &b);
      measure(after, archives, &a);
    } else {
      measure(after, archives, &a);
      measure(before, archives, &b);
    }
    if (!counted) continue;
    for (const auto& [name, seconds] : b) run.before[name].push_back(seconds);
    for (const auto& [name, seconds] : a) run.after[name].push_back(seconds);
  }
  const double solid = EngineDecode(archives.solid), zip = EngineDecode(archives.zip);
  if (!counted) return;
  run.engine["solid"].push_back(solid);
  run.engine["zip"].push_back(zip);
}

// A row of the table.
struct Figure {
  std::string label, name;
  std::string engineArchive;  // "solid" or "zip": the 7z x -so it is set against
  const char* unit;           // "ms" or "us"
  std::size_t engineShare;    // also against the engine's time per item, when not 0
};

const std::vector<Figure> kFigures = {
    {"first walk, solid 7z (fresh process)", "first walk", "solid", "ms", 0},
    {"second walk, same process (memory tier)", "second walk", "solid", "ms", 0},
    {"kept-archive walk, stored zip of 4000", "zip walk", "zip", "ms", 0},
    {"  the same, spi-host's own time of the walk", "zip walk, own time", "zip", "ms", 0},
    {"one request from the memory tier", "request median", "solid", "us", kSolidItems}};

// ---------------------------------------------------------------------------
// The table.

double Scale(const char* unit) { return std::strcmp(unit, "us") == 0 ? 1e6 : 1e3; }

// The quartiles of the ratios round by round, and the spread of each side
// (its quartiles' distance over its median).
struct Spread {
  double lowRatio = 0, highRatio = 0, before = 0, after = 0;
};

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double at = q * static_cast<double>(values.size() - 1);
  const std::size_t low = static_cast<std::size_t>(at);
  const std::size_t high = std::min(low + 1, values.size() - 1);
  return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

double RelativeSpread(const std::vector<double>& values) {
  const double median = Median(values);
  return median > 0 ? (Quantile(values, 0.75) - Quantile(values, 0.25)) / median : 0;
}

Spread SpreadOf(const std::vector<double>& before, const std::vector<double>& after) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < before.size(); ++i) ratios.push_back(after[i] / before[i]);
  return {Quantile(ratios, 0.25), Quantile(ratios, 0.75), RelativeSpread(before), RelativeSpread(after)};
}

bool PrintBeforeAfter(const Run& run) {
  std::printf("\nafter / before (medians of the rounds; same run, same archives):\n");
  std::printf("  %-44s %12s %12s %7s  %-13s %-11s %s\n", "figure", "before", "after", "ratio", "rounds 25-75%",
              "spread b/a", "target");
  bool met = true;
  for (const Figure& f : kFigures) {
    const std::vector<double>&before = run.before.at(f.name), &after = run.after.at(f.name);
    const double b = Median(before), a = Median(after), ratio = b > 0 ? a / b : 0;
    const Spread s = SpreadOf(before, after);
    const bool good = ratio > 0 && ratio <= kTarget;
    met = met && good;
    char range[32], spread[32];
    std::snprintf(range, sizeof range, "%.3f-%.3f", s.lowRatio, s.highRatio);
    std::snprintf(spread, sizeof spread, "%.0f%%/%.0f%%", s.before * 100, s.after * 100);
    std::printf("  %-44s %9.3f %-2s %9.3f %-2s %7.3f  %-13s %-11s <= %.2f %s\n", f.label.c_str(), b * Scale(f.unit),
                f.unit, a * Scale(f.unit), f.unit, ratio, range, spread, kTarget, good ? "met" : "MISSED");
  }
  return met;
}

void PrintAgainstEngine(const Run& run) {
  std::printf("\nagainst the engine's own command, 7z x -so of the same archive (same rounds):\n");
  std::printf("  %-44s %12s %12s %12s\n", "figure", "7z x -so", "before / 7z", "after / 7z");
  for (const Figure& f : kFigures) {
    const double engine = Median(run.engine.at(f.engineArchive));
    const auto row = [&](const std::string& label, double against) {
      std::printf("  %-44s %9.3f ms %12.5f %12.5f\n", label.c_str(), against * 1e3,
                  Median(run.before.at(f.name)) / against, Median(run.after.at(f.name)) / against);
    };
    row(f.label, engine);
    if (f.engineShare != 0) row("  the same / 7z x -so per item (its time / " + std::to_string(f.engineShare) + ")",
                                engine / static_cast<double>(f.engineShare));
  }
}

struct Options {
  std::string before, after;
  int rounds = kDefaultRounds;
};

Options ReadOptions(int argc, char** argv) {
  Options options;
  if (const char* b = std::getenv("TAVU_BEFORE")) options.before = b;
  if (const char* a = std::getenv("TAVU_AFTER")) options.after = a;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&](const char* name) { return arg.substr(std::strlen(name)); };
    if (arg.rfind("--before=", 0) == 0) options.before = value("--before=");
    else if (arg.rfind("--after=", 0) == 0) options.after = value("--after=");
    else if (arg.rfind("--rounds=", 0) == 0) options.rounds = std::atoi(value("--rounds=").c_str());
    else if (arg.rfind("--requests=", 0) == 0) requestsPerChild = std::atoi(value("--requests=").c_str());
    else throw std::runtime_error("unknown argument " + arg);
  }
  Check(!options.before.empty(), "usage: before_after_bench --before=BUILD [--after=BUILD] [--rounds=N] "
                                 "[--requests=N] (or TAVU_BEFORE, TAVU_AFTER)");
  Check(options.rounds >= 1 && requestsPerChild >= 1, "--rounds and --requests take a positive number");
  return options;
}

int RunBeforeAfter(int argc, char** argv) {
  const Options options = ReadOptions(argc, argv);
  const Build beforeBuild = FindBuild(options.before);
  const Build afterBuild = options.after.empty() ? Build{TAVU_PLUGIN_PATH, TAVU_SPI_HOST_PATH} : FindBuild(options.after);
  std::printf("before: %s (host %s)\nafter:  %s (host %s)\n", beforeBuild.module.c_str(), beforeBuild.host.c_str(),
              afterBuild.module.c_str(), afterBuild.host.c_str());
  const ModuleSetup before(beforeBuild.module, "", beforeBuild.host), after(afterBuild.module, "", afterBuild.host);
  const Archives archives;

  Run run;
  const std::string loadAtStart = bench_support::LoadAverage();
  const bench_support::MachineTimes start = bench_support::MachineTimesNow();
  for (int round = 0; round <= options.rounds; ++round) {
    std::fprintf(stderr, "\rround %d of %d", round, options.rounds);
    MeasureRound(run, archives, before, after, round % 2 == 0, round > 0);
  }
  std::fprintf(stderr, "\n");
  const bool met = PrintBeforeAfter(run);
  PrintAgainstEngine(run);
  bench_support::PrintMachineLoad(start, bench_support::MachineTimesNow(), loadAtStart);
  std::printf("\n  %d rounds after one not counted; rounds 25-75%%: the quartiles of after/before round by round;\n"
              "  spread: each side's quartile distance over its median; one request: the median of %d GetFile\n"
              "  calls (every item in turn) after two walks; the first walk and the zip walk (three a round):\n"
              "  spi-host, the child's wall clock; the second walk: this program as the host, its own time;\n"
              "  archives: %zu x 160 KiB solid 7z -mx=5, %zu x 4 KiB stored zip\n",
              options.rounds, requestsPerChild, kSolidItems, kZipItems);
  return met ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == bench_support::kMeasureSwitch) return bench_support::MeasureChild(argc, argv);
  if (argc > 1 && std::string(argv[1]) == kChildSwitch) return ChildMemoryTier(argc, argv);
  try {
    return RunBeforeAfter(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "\nbefore_after_bench: %s\n", e.what());
    return 1;
  }
}
