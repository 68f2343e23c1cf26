// Archives kept open from one request to the next, each figure a ratio
// measured in one run on the same files:
// - a walk (spi-host walk: the listing, then every item in turn, in memory)
//   of a stored zip of 1000 and of 4000 pictures of 4 KB, against one
//   `7z x -oDIR` of the same archive, and the 4000-item walk against the
//   1000-item one (a walk that opened the archive for every item would grow
//   with the square of the item count);
// - the walk of a non-solid 7z of 300 pictures of 160 KB against `7z x -oDIR`;
// - a solid 7z of 240 such pictures: the second walk in the same process
//   (from the memory tier) against what the host itself does with the items
//   once it has them (a fresh block each, a copy, the CRC check, the
//   release), and the first walk against one decode (`7z x -so`);
// - the peak resident memory of a host that walks four different archives
//   in turn, so that all four are kept, against one that walks one of them
//   as often;
// - two threads walking the same archive at once, through KeptArchives
//   objects made here: a request that finds the archive borrowed waits for
//   it (busyWait 100 ms) or opens its own at once (busyWait 0), each against
//   one thread walking alone; for a stored zip of 4000 items (short requests)
//   and a solid 7z read directly (long requests: each decodes the block up
//   to its item).
//
// The walks run a module copy with its settings file beside it (ModuleFolder)
// in a child process, started from a small measuring process; the host that
// walks several archives is this program itself, run again as a child with
// --child-walk. Every figure is the median of a few repetitions, run in
// random order among those of the other figures.
//
// With --write-archives DIR the program only writes solid.7z and stored.zip
// into DIR, so that bench/wine_walk.sh can walk the very same archives under
// Wine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/child_measure.h"
#include "bench/ratio_report.h"
#include "bench/walk_output.h"
#include "engine/extract_item.h"
#include "plugin/host_output.h"
#include "plugin/module_objects.h"
#include "engine/kept_archives.h"
#include "engine/prop_variant.h"
#include "platform/memory.h"
#include "platform/text.h"
#include "plugin/listing.h"
#include "tests/support/archive_maker.h"
#include "tests/support/module_folder.h"
#include "tests/support/temp_folder.h"
#include "tools/crc32.h"
#include "tools/plugin_api.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSmallZipItems = 1000;
constexpr int kLargeZipItems = 4000;
constexpr std::size_t kZipItemBytes = 4 * 1024;
constexpr int kNonSolidItems = 300;
constexpr int kSolidItems = 240;
// Read directly, every request of a solid block decodes the block up to its
// item, so a walk grows with the square of the item count: the threads get
// a smaller archive of their own.
constexpr int kDirectItems = 30;
constexpr std::size_t kPictureBytes = 160 * 1024;
// Archives walked in turn by one host: as many as are kept.
constexpr int kKeptArchives = 4;
constexpr int kKeptRounds = 2;
constexpr int kRepetitions = 5;
// The threads' figures decide a default: more repetitions where they are cheap.
constexpr int kThreadRepetitions = 15;

const std::string kSevenZip = "/usr/bin/7z";
constexpr char kChildWalkSwitch[] = "--child-walk";
constexpr std::uint32_t kMemoryMode = 0x100;

std::map<std::string, std::string> Pictures(int count, std::size_t size, bool noise) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < count; ++i) {
    const auto seed = static_cast<unsigned>(i);
    files["pic" + std::to_string(10000 + i) + ".png"] =
        noise ? testing_support::NoiseBytes(size, seed) : bench_support::SampleBytes(size, seed);
  }
  return files;
}

void Make(const std::string& archive, const std::string& source, const std::map<std::string, std::string>& files,
          const std::vector<std::string>& switches) {
  testing_support::MakeArchive(archive, source, files, switches);
  fs::remove_all(source);
}

// The archives wine_walk.sh also walks.
void WriteSharedArchives(const std::string& folder) {
  Make(folder + "/solid.7z", folder + "/src", Pictures(kSolidItems, kPictureBytes, false), {"-ms=on", "-mx=5"});
  Make(folder + "/stored.zip", folder + "/src", Pictures(kLargeZipItems, kZipItemBytes, true), {"-tzip", "-mx=0"});
}

struct Fixture {
  testing_support::TempFolder folder;
  std::string smallZip, largeZip, nonSolid, solid, solidDirect;
  std::vector<std::string> keptZips;  // different files of the same content
  std::vector<std::string> solidPictures;  // the bytes of solid.7z's items, in item order
  testing_support::ModuleFolder module{""};
  Fixture() {
    WriteSharedArchives(folder.path());
    solid = folder / "solid.7z";
    largeZip = folder / "stored.zip";
    smallZip = folder / "stored1000.zip";
    Make(smallZip, folder / "src", Pictures(kSmallZipItems, kZipItemBytes, true), {"-tzip", "-mx=0"});
    nonSolid = folder / "nonsolid.7z";
    Make(nonSolid, folder / "src", Pictures(kNonSolidItems, kPictureBytes, false), {"-ms=off", "-mx=5"});
    solidDirect = folder / "direct.7z";
    Make(solidDirect, folder / "src", Pictures(kDirectItems, kPictureBytes, false), {"-ms=on", "-mx=5"});
    keptZips.push_back(largeZip);
    for (int i = 1; i < kKeptArchives; ++i) {
      keptZips.push_back(folder / ("kept" + std::to_string(i) + ".zip"));
      fs::copy_file(largeZip, keptZips.back());
    }
    for (auto& [name, bytes] : Pictures(kSolidItems, kPictureBytes, false)) solidPictures.push_back(std::move(bytes));
  }
};

// Made once, and removed with its files when the program ends.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// The environment of every child: no per-user settings file can be found,
// so the one beside the module copy is used.
std::vector<std::string> ChildEnvironment() { return {"XDG_CONFIG_HOME=" + Shared().module.folder() / "config"}; }

void EmptyFolder(const std::string& path) {
  fs::remove_all(path);
  fs::create_directories(path);
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

using bench_support::Median;

// A child timed by the wall clock, from before the measuring process starts
// until it has reported: the same small start-up for every figure.
double TimeChild(const std::vector<std::string>& argv, const std::string& folder, const std::string& mode,
                 const std::vector<std::string>& env, bench_support::ChildRun* run) {
  const Clock::time_point start = Clock::now();
  *run = bench_support::RunChild(argv, folder, mode, env);
  return SecondsSince(start);
}

// ---------------------------------------------------------------------------
using bench_support::ParseWalk;
using bench_support::WalkRound;

// spi-host's own time of each walk's first round, in seconds, by the walk's
// key: the walk without the start of the process and the module.
std::map<std::string, std::vector<double>> walkSeconds;

enum class WalkFigure {
  Process,      // the child's wall clock: start, listing, every item, exit
  SecondRound,  // round 2's own time, as spi-host measured it
};

// spi-host walk through the module copy, its cache folder emptied first.
void RunWalk(benchmark::State& state, const std::string& key, const std::string& archive, std::size_t items, int times,
             WalkFigure figure) {
  const testing_support::ModuleFolder& module = Shared().module;
  testing_support::TempFolder out;
  const std::string report = out / "walk.txt";
  std::vector<std::string> args = {archive};
  if (times > 1) args.insert(args.end(), {"--times", std::to_string(times)});
  const std::vector<std::string> argv = module.HostArgv("walk", args);
  for (auto _ : state) {
    EmptyFolder(module.cache());
    bench_support::ChildRun run;
    const double seconds = TimeChild(argv, out.path(), report, ChildEnvironment(), &run);
    const std::vector<WalkRound> rounds = ParseWalk(testing_support::ReadFile(report));
    bool good = run.status == 0 && rounds.size() == static_cast<std::size_t>(times);
    for (const WalkRound& round : rounds) good = good && round.items == items && round.crcOk == items;
    if (!good) {
      state.SkipWithError("walk failed");
      break;
    }
    walkSeconds[key].push_back(rounds[0].seconds);
    state.SetIterationTime(figure == WalkFigure::SecondRound ? rounds[1].seconds : seconds);
  }
}

// The engine's own command: "x -oDIR" into a fresh folder, or "x -so" with
// its output to /dev/null.
void RunSevenZip(benchmark::State& state, const std::string& archive, bool toFolder) {
  testing_support::TempFolder out;
  const std::string target = out / "x";
  std::vector<std::string> argv = {kSevenZip, "x", "-bd", "-y"};
  argv.push_back(toFolder ? "-o" + target : "-so");
  argv.push_back(archive);
  for (auto _ : state) {
    EmptyFolder(target);
    bench_support::ChildRun run;
    const double seconds = TimeChild(argv, out.path(), "null", {}, &run);
    if (run.status != 0) {
      state.SkipWithError("7z failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
}

// What the host does with each item of a walk once the item is in memory:
// a fresh block, a copy into it, the CRC check, the release.
void RunHostCopy(benchmark::State& state) {
  const std::vector<std::string>& pictures = Shared().solidPictures;
  std::vector<std::uint32_t> crcs;
  for (const std::string& p : pictures) crcs.push_back(host::Crc32(p.data(), p.size()));
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    std::size_t ok = 0;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      void* block = platform::LocalAllocate(pictures[i].size(), false);
      std::memcpy(block, pictures[i].data(), pictures[i].size());
      ok += host::Crc32(block, pictures[i].size()) == crcs[i];
      platform::LocalRelease(block);
    }
    state.SetIterationTime(SecondsSince(start));
    if (ok != pictures.size()) state.SkipWithError("copy failed");
  }
}

// ---------------------------------------------------------------------------
// A host walking archives in turn: this program as a child.

// Peak resident sizes of each child host, in KiB, one per repetition.
std::map<std::string, std::vector<double>> peakRss;

//   --child-walk PLUGIN ROUNDS ARCHIVE...
// loads the module as a host does and walks every archive in turn, ROUNDS
// times: the listing, then every item into memory.
int ChildWalk(int argc, char** argv) {
  host::Plugin plugin;
  if (argc < 5 || !plugin.Load(argv[2]) || plugin.getFile == nullptr) return 2;
  const int rounds = std::atoi(argv[3]);
  for (int round = 0; round < rounds; ++round) {
    for (int a = 4; a < argc; ++a) {
      host::HLOCAL listing = nullptr;
      if (plugin.getArchiveInfo(argv[a], 0, 0, &listing) != 0) return 1;
      std::size_t failed = 0;
      for (auto* record = static_cast<const host::fileInfo*>(listing); record->method[0] != 0; ++record) {
        host::HLOCAL block = nullptr;
        failed += plugin.getFile(argv[a], static_cast<std::int32_t>(record->position), &block, kMemoryMode, nullptr,
                                 0) != 0;
        platform::LocalRelease(block);
      }
      platform::LocalRelease(listing);
      if (failed != 0) return 1;
    }
  }
  return 0;
}

void RunChildHost(benchmark::State& state, const std::string& key, const std::vector<std::string>& archives,
                  int rounds) {
  static const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> argv = {self, kChildWalkSwitch, Shared().module.module(), std::to_string(rounds)};
  argv.insert(argv.end(), archives.begin(), archives.end());
  testing_support::TempFolder out;
  for (auto _ : state) {
    bench_support::ChildRun run;
    const double seconds = TimeChild(argv, out.path(), "null", ChildEnvironment(), &run);
    if (run.status != 0) {
      state.SkipWithError("child host failed");
      break;
    }
    peakRss[key].push_back(static_cast<double>(run.maxRssKiB));
    state.SetIterationTime(seconds);
  }
}

// ---------------------------------------------------------------------------
// Threads walking one archive at once through KeptArchives objects of their
// own rules, each request as a single-item request of the module makes it:
// borrow, check the record against the archive, decode into a memory block.

struct ThreadWalk {
  std::u16string path;
  std::vector<plugin::fileInfoW> records;
};

ThreadWalk PrepareThreadWalk(const std::string& archive) {
  ThreadWalk walk;
  walk.path = platform::ToUtf16(archive, platform::CodePage::Utf8);
  if (plugin::BuildRecords(walk.path, &walk.records) != 0) walk.records.clear();
  // The listing borrowed the module's own KeptArchives; nothing stays open.
  plugin::Module().keptArchives.CloseIdle();
  return walk;
}

bool WalkThrough(engine::KeptArchives& kept, const ThreadWalk& walk) {
  for (const plugin::fileInfoW& record : walk.records) {
    engine::KeptArchives::Lease lease = kept.Borrow(walk.path);
    plugin::ItemFacts facts;
    if (!lease || !plugin::StillDescribes(*lease, record, &facts)) return false;
    void* block = nullptr;
    plugin::HostOutput output = plugin::HostOutput::ToMemory(&block);
    if (output.Open(facts.size) != plugin::HostOutput::OpenResult::Ok ||
        engine::ExtractItem(lease->archive.get(), record.position, output, false, plugin::Module().prompt) !=
            engine::ExtractOutcome::Delivered ||
        !output.Finish()) {
      lease.Discard();
      return false;
    }
    platform::LocalRelease(block);
  }
  return true;
}

void RunThreads(benchmark::State& state, const ThreadWalk& walk, int threads, int busyWaitMs) {
  if (walk.records.empty()) {
    state.SkipWithError("no listing");
    for (auto _ : state) {
    }
    return;
  }
  engine::KeepingRules rules;
  rules.busyWait = boost::chrono::milliseconds(busyWaitMs);
  for (auto _ : state) {
    // Every repetition starts with nothing kept.
    engine::KeptArchives kept(*plugin::Module().codecs, plugin::Module().prompt, rules);
    std::atomic<int> failed{0};
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> walkers;
    for (int t = 0; t < threads; ++t) walkers.emplace_back([&] { failed += WalkThrough(kept, walk) ? 0 : 1; });
    for (std::thread& w : walkers) w.join();
    state.SetIterationTime(SecondsSince(start));
    if (failed != 0) {
      state.SkipWithError("thread walk failed");
      break;
    }
  }
}

// ---------------------------------------------------------------------------

void Register(const std::string& name, std::function<void(benchmark::State&)> body, int repetitions = kRepetitions) {
  bench_support::RegisterRepeated(name, repetitions, std::move(body));
}

void RegisterAll() {
  Fixture& f = Shared();
  Register("BM_WalkZip1000", [&f](benchmark::State& s) { RunWalk(s, "zip 1000", f.smallZip, kSmallZipItems, 1, WalkFigure::Process); });
  Register("BM_SevenZipZip1000", [&f](benchmark::State& s) { RunSevenZip(s, f.smallZip, true); });
  Register("BM_WalkZip4000", [&f](benchmark::State& s) { RunWalk(s, "zip 4000", f.largeZip, kLargeZipItems, 1, WalkFigure::Process); });
  Register("BM_SevenZipZip4000", [&f](benchmark::State& s) { RunSevenZip(s, f.largeZip, true); });
  Register("BM_WalkNonSolid", [&f](benchmark::State& s) { RunWalk(s, "non-solid", f.nonSolid, kNonSolidItems, 1, WalkFigure::Process); });
  Register("BM_SevenZipNonSolid", [&f](benchmark::State& s) { RunSevenZip(s, f.nonSolid, true); });
  Register("BM_FirstWalkSolid", [&f](benchmark::State& s) { RunWalk(s, "first solid", f.solid, kSolidItems, 1, WalkFigure::Process); });
  Register("BM_SevenZipDecodeSolid", [&f](benchmark::State& s) { RunSevenZip(s, f.solid, false); });
  Register("BM_SecondWalkSolid", [&f](benchmark::State& s) { RunWalk(s, "second solid", f.solid, kSolidItems, 2, WalkFigure::SecondRound); });
  Register("BM_HostCopySolid", RunHostCopy);
  Register("BM_HostWalksFourKept",
           [&f](benchmark::State& s) { RunChildHost(s, "four kept", f.keptZips, kKeptRounds); }, 3);
  Register("BM_HostWalksOneKept", [&f](benchmark::State& s) {
    RunChildHost(s, "one kept", {f.largeZip}, kKeptRounds * kKeptArchives);
  }, 3);

  static const ThreadWalk zipWalk = PrepareThreadWalk(f.largeZip);
  static const ThreadWalk directWalk = PrepareThreadWalk(f.solidDirect);
  for (const auto& [tag, walk, repetitions] : {std::tuple<std::string, const ThreadWalk*, int>{"Zip4000", &zipWalk, kThreadRepetitions},
                                               {"SolidDirect", &directWalk, kRepetitions}}) {
    const ThreadWalk* w = walk;
    Register("BM_OneThread" + tag, [w](benchmark::State& s) { RunThreads(s, *w, 1, 100); }, repetitions);
    Register("BM_TwoThreadsWait" + tag, [w](benchmark::State& s) { RunThreads(s, *w, 2, 100); }, repetitions);
    Register("BM_TwoThreadsOpenOwn" + tag, [w](benchmark::State& s) { RunThreads(s, *w, 2, 0); }, repetitions);
  }
}

// ---------------------------------------------------------------------------
// The table.

std::map<std::string, double> seconds;

double Seconds(const std::string& name) { return bench_support::SecondsOf(seconds, name); }

void Row(const std::string& label, double a, double b, const char* unit, const std::string& target) {
  const double scale = std::strcmp(unit, "ms") == 0 ? 1000.0 : 1.0;
  char ratio[16] = "n/a";
  if (a > 0 && b > 0) std::snprintf(ratio, sizeof ratio, "%.3f", a / b);
  std::printf("  %-62s %9.1f %-3s %9.1f %-3s %7s  %s\n", label.c_str(), a * scale, unit, b * scale, unit, ratio,
              target.c_str());
}

void TimeRow(const std::string& label, const std::string& numerator, const std::string& denominator,
             const std::string& target = "") {
  Row(label, Seconds(numerator), Seconds(denominator), "ms", target);
}

void PrintTable() {
  std::printf("\nratios (same run, same files; medians of the repetitions):\n");
  std::printf("  %-62s %13s %13s %7s  %s\n", "figure", "measured", "against", "ratio", "target");
  TimeRow("walk / 7z x -oDIR, stored zip, 1000 x 4 KB", "BM_WalkZip1000", "BM_SevenZipZip1000", "<= 1.5");
  TimeRow("walk / 7z x -oDIR, stored zip, 4000 x 4 KB", "BM_WalkZip4000", "BM_SevenZipZip4000", "<= 1.5");
  TimeRow("walk 4000 / walk 1000, stored zip", "BM_WalkZip4000", "BM_WalkZip1000", "about 4");
  Row("  the same, spi-host's own walk time (no process start)", Median(walkSeconds["zip 4000"]),
      Median(walkSeconds["zip 1000"]), "ms", "about 4");
  TimeRow("7z x 4000 / 7z x 1000, stored zip (for comparison)", "BM_SevenZipZip4000", "BM_SevenZipZip1000");
  TimeRow("walk / 7z x -oDIR, non-solid 7z, 300 x 160 KB", "BM_WalkNonSolid", "BM_SevenZipNonSolid", "<= 1.2");
  TimeRow("second walk (memory tier) / host copy, solid 7z, 240 x 160 KB", "BM_SecondWalkSolid", "BM_HostCopySolid");
  TimeRow("first walk / 7z x -so, solid 7z, 240 x 160 KB", "BM_FirstWalkSolid", "BM_SevenZipDecodeSolid");
  const double four = Median(peakRss["four kept"]) / 1024.0, one = Median(peakRss["one kept"]) / 1024.0;
  Row("peak RSS: host walking 4 zips in turn / 1 zip as often", four, one, "MiB", "");
  TimeRow("  its time: 4 zips in turn / 1 zip as often", "BM_HostWalksFourKept", "BM_HostWalksOneKept", "about 1");
  for (const auto& [tag, what] : {std::pair<std::string, std::string>{"Zip4000", "stored zip 4000"},
                                  {"SolidDirect", "solid 7z direct, " + std::to_string(kDirectItems)}}) {
    TimeRow("2 threads: wait 100 ms / open own, " + what, "BM_TwoThreadsWait" + tag, "BM_TwoThreadsOpenOwn" + tag);
    TimeRow("2 threads, wait 100 ms / 1 thread alone, " + what, "BM_TwoThreadsWait" + tag, "BM_OneThread" + tag);
    TimeRow("2 threads, open own / 1 thread alone, " + what, "BM_TwoThreadsOpenOwn" + tag, "BM_OneThread" + tag);
  }
  std::printf("\n  walks: spi-host in a child process, its wall clock (the second walk: round 2's own time);\n"
              "  7z x: the child's wall clock; host copy: %d fresh blocks of %zu KiB, memcpy, CRC-32, free;\n"
              "  peak RSS: this program as a host (--child-walk), %d stored zips of %d items walked %d times in\n"
              "  turn vs one of them walked %d times; of the difference, the listing cache's copies of the\n"
              "  3 other listings are %.1f MiB (records x 428 bytes), the rest is the kept archives' and the heap's;\n"
              "  threads: KeptArchives made here, each thread borrowing and decoding every item into memory\n"
              "  (two threads do twice the work of one: 1.0 means they overlap fully, 2.0 not at all).\n",
              kSolidItems, kPictureBytes / 1024, kKeptArchives, kLargeZipItems, kKeptRounds,
              kKeptRounds * kKeptArchives,
              (kKeptArchives - 1) * (kLargeZipItems + 1) * sizeof(host::fileInfo) / 1048576.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == bench_support::kMeasureSwitch) return bench_support::MeasureChild(argc, argv);
  if (argc > 1 && std::string(argv[1]) == kChildWalkSwitch) return ChildWalk(argc, argv);
  if (argc > 2 && std::string(argv[1]) == "--write-archives") {
    fs::create_directories(argv[2]);
    WriteSharedArchives(argv[2]);
    return 0;
  }
  RegisterAll();
  seconds = bench_support::RunInterleavedAndCollectSeconds(argc, argv, bench_support::Aggregate::Median);
  PrintTable();
  return 0;
}
