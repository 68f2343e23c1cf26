// Several archives at once through the solid cache, each figure a ratio
// measured in one run on the same files:
// - the first picture of a small solid 7z (60 pictures of 160 KB, one block)
//   while another host process walks a big archive through the same cache
//   folder, against the same first picture with the machine to itself; and
//   the small archive's whole walk beside the big one against the same walk
//   alone;
// - a bookshelf of 12 solid 7z (40 pictures of 160 KB each): the first
//   picture of each in turn in one process (spi-host shelf) against the sum
//   of the same first pictures each alone (and each first picture by its
//   place in the pass), and the processor time that the pass leaves running
//   in the background (shelf --linger), for this build, for this build with
//   lookahead=0 and, with --baseline-module PATH, for an older module,
//   against one `7z x -so` of every archive of the shelf; and for one
//   archive of the shelf the time to `7z x -so`'s first byte against its
//   whole decode, with the engine's default threads and with -mmt=1 (when a
//   decode on the engine's threads hands out its first item);
// - two hosts walking two different big archives at once against the two
//   walks one after the other (and the same for two `7z x -so`);
// - the first walk of a big solid 7z (1000 pictures of 200 KB, 195 MiB, in
//   blocks of 16 MB that the engine decodes on threads of their own)
//   against `7z x -so` with the engine's default threads and with -mmt=1,
//   its first picture against the whole decode, and the processor time of
//   the walk against that of `7z x -so`.
//
// Every host is spi-host in a child process (most through a small measuring
// process that reports its exit status and processor time); its module reads
// the settings from the per-user file of a configuration folder of its own
// (XDG_CONFIG_HOME), which names a cache folder of its own, emptied before
// every figure that needs a first walk. The hosts that run side by side use
// one module set-up, as two viewers of one user do. Every figure is the mean
// of a few repetitions, run in random order among those of the others.
//
// With --write-archives DIR the program only writes small.7z and big.7z
// into DIR, so that the Wine script can walk the very same archives.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_measure.h"
#include "bench/machine_load.h"
#include "bench/module_setup.h"
#include "bench/ratio_report.h"
#include "bench/walk_output.h"
#include "tests/support/archive_maker.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSmallItems = 60;
constexpr std::size_t kPictureBytes = 160 * 1024;
constexpr int kBigItems = 1000;
constexpr std::size_t kBigItemBytes = 200 * 1024;
constexpr int kShelfArchives = 12;
constexpr int kShelfItems = 40;
// Long enough for every run the shelf leaves behind to end, also on the
// older module, whose runs decode one after another on one thread.
constexpr double kLingerSeconds = 8;
// The big host counts as decoding once it has used this much processor time.
constexpr double kBusySeconds = 0.3;
constexpr int kRepetitions = 5;
constexpr int kHeavyRepetitions = 3;

const std::string kSevenZip = "/usr/bin/7z";

// The older module of --baseline-module, or empty.
std::string baselineModule;

std::map<std::string, std::string> Pictures(int count, std::size_t size, unsigned firstSeed) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < count; ++i)
    files["pic" + std::to_string(10000 + i) + ".png"] =
        bench_support::SampleBytes(size, firstSeed + static_cast<unsigned>(i));
  return files;
}

void Make(const std::string& archive, const std::string& source, const std::map<std::string, std::string>& files,
          const std::vector<std::string>& switches) {
  testing_support::MakeArchive(archive, source, files, switches);
  fs::remove_all(source);
}

void MakeSmall(const std::string& archive, const std::string& source) {
  Make(archive, source, Pictures(kSmallItems, kPictureBytes, 0), {"-ms=on", "-mx=5"});
}

// At -mx=3 the dictionary is 4 MB, and the multithreaded LZMA2 encoder cuts
// the stream into blocks of four dictionaries: about a dozen blocks, which
// the engine's decoder spreads over its threads.
void MakeBig(const std::string& archive, const std::string& source, unsigned firstSeed) {
  Make(archive, source, Pictures(kBigItems, kBigItemBytes, firstSeed), {"-ms=on", "-mx=3", "-mmt=on"});
}

struct Fixture {
  testing_support::TempFolder folder;
  std::string small, big, otherBig;
  std::vector<std::string> shelf;
  Fixture() {
    small = folder / "small.7z";
    MakeSmall(small, folder / "src");
    big = folder / "big.7z";
    MakeBig(big, folder / "src", 100000);
    otherBig = folder / "other-big.7z";
    MakeBig(otherBig, folder / "src", 200000);
    for (int a = 0; a < kShelfArchives; ++a) {
      char name[32];
      std::snprintf(name, sizeof name, "volume%02d.7z", a + 1);
      shelf.push_back(folder / name);
      Make(shelf.back(), folder / "src", Pictures(kShelfItems, kPictureBytes, 1000 * static_cast<unsigned>(a + 1)),
           {"-ms=on", "-mx=5"});
    }
  }
};

// Made once, and removed with its files when the program ends.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

using bench_support::ModuleSetup;

ModuleSetup& Defaults() {
  static ModuleSetup setup(TAVU_PLUGIN_PATH, "");
  return setup;
}

ModuleSetup& NoLookahead() {
  static ModuleSetup setup(TAVU_PLUGIN_PATH, "lookahead=0\n");
  return setup;
}

ModuleSetup& Baseline() {
  static ModuleSetup setup(baselineModule, "");
  return setup;
}

void Check(bool good, const std::string& what) {
  if (!good) throw std::runtime_error(what);
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// ---------------------------------------------------------------------------
// Children.

// A child through the measuring process, timed by the wall clock from before
// the measuring process starts until it has reported, its standard output
// read back from `output`.
struct Timed {
  bench_support::ChildRun run;
  double seconds = 0;
  std::string out;
};

Timed RunTimed(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& output) {
  Timed timed;
  const Clock::time_point start = Clock::now();
  timed.run = bench_support::RunChild(argv, fs::path(output).parent_path().string(), output, env);
  timed.seconds = SecondsSince(start);
  timed.out = testing_support::ReadFile(output);
  return timed;
}

// A host started straight from here (its own pid, so that its processor
// time can be read while it runs), killed when the figure beside it is taken.
class BackgroundHost {
 public:
  BackgroundHost(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& output) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      const int null = ::open("/dev/null", O_RDWR);
      const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(null, 0);
      ::dup2(out, 1);
      ::dup2(null, 2);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~BackgroundHost() { Stop(); }
  BackgroundHost(const BackgroundHost&) = delete;
  BackgroundHost& operator=(const BackgroundHost&) = delete;

  // User and system time of the host so far (/proc/PID/stat), in seconds.
  double CpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t name = text.rfind(')');
    if (name == std::string::npos) return -1;
    std::istringstream fields(text.substr(name + 2));
    std::string field;
    double ticks = 0;
    // From the state (field 3) on: utime and stime are fields 14 and 15.
    for (int n = 3; n <= 15 && fields >> field; ++n)
      if (n >= 14) ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  bool Running() {
    if (pid_ <= 0 || ended_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) ended_ = true;
    return !ended_;
  }

  // Until the host has used `seconds` of processor time; false when it
  // ended or did not get there within `bound`.
  bool WaitUntilBusy(double seconds, std::chrono::milliseconds bound) {
    const Clock::time_point start = Clock::now();
    while (Running() && Clock::now() - start < bound) {
      if (CpuSeconds() >= seconds) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  void Stop() {
    if (pid_ <= 0 || ended_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ended_ = true;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

// What `spi-host shelf` prints.
struct ShelfOutput {
  std::vector<double> firstPictures;
  double total = -1;
  std::size_t crcOk = 0;
  double lingerCpu = -1;
};

ShelfOutput ParseShelf(const std::string& text) {
  ShelfOutput shelf;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    double seconds = 0, cpu = 0;
    std::size_t count = 0;
    if (std::sscanf(line.c_str(), "first picture after %lf s:", &seconds) == 1) shelf.firstPictures.push_back(seconds);
    else if (std::sscanf(line.c_str(), "shelf of %zu archives in %lf s", &count, &seconds) == 2) shelf.total = seconds;
    else if (std::sscanf(line.c_str(), "crc ok %zu", &count) == 1) shelf.crcOk = count;
    else if (std::sscanf(line.c_str(), "lingered %lf s: cpu %lf s", &seconds, &cpu) == 2) shelf.lingerCpu = cpu;
  }
  return shelf;
}

// ---------------------------------------------------------------------------
// Figures. Each body returns the figure of one repetition in seconds.

// Every repetition's figure, and the side figures (processor times, first
// items), by name.
std::map<std::string, std::vector<double>> values;
// How often the big walk was still decoding when the figure beside it was
// taken, by benchmark.
std::map<std::string, int> stillDecoding, beside;

struct Output {
  testing_support::TempFolder folder;
  std::string File(const std::string& name) const { return folder / name; }
};

Output& Outputs() {
  static Output output;
  return output;
}

// The first picture of `archive` (listing and first item), through a cache
// as it is.
double FirstPicture(const ModuleSetup& setup, const std::string& archive) {
  const Timed t = RunTimed(setup.HostArgv("shelf", {archive}), setup.env(), Outputs().File("shelf.txt"));
  const ShelfOutput shelf = ParseShelf(t.out);
  Check(t.run.status == 0 && shelf.crcOk == 1 && shelf.firstPictures.size() == 1, "shelf of one archive failed");
  return shelf.firstPictures[0];
}

// A walk of `archive` (spi-host's own time of it), through a cache as it is.
Timed Walk(const ModuleSetup& setup, const std::string& archive, std::size_t items, const std::string& output,
           double* walkSeconds = nullptr, double* firstItem = nullptr) {
  Timed t = RunTimed(setup.HostArgv("walk", {archive}), setup.env(), output);
  const std::vector<bench_support::WalkRound> rounds = bench_support::ParseWalk(t.out);
  Check(t.run.status == 0 && rounds.size() == 1 && rounds[0].items == items && rounds[0].crcOk == items,
        "walk of " + archive + " failed");
  if (walkSeconds != nullptr) *walkSeconds = rounds[0].seconds;
  if (firstItem != nullptr) *firstItem = rounds[0].firstItemSeconds;
  return t;
}

// `measure` while another host of the same set-up walks the big archive.
double BesideBigWalk(const std::string& name, const ModuleSetup& setup, const std::function<double()>& measure) {
  setup.EmptyCache();
  BackgroundHost big(setup.HostArgv("walk", {Shared().big}), setup.env(), Outputs().File("big-walk.txt"));
  Check(big.WaitUntilBusy(kBusySeconds, std::chrono::milliseconds(20000)), "the big walk did not start decoding");
  const double figure = measure();
  ++beside[name];
  if (big.Running()) ++stillDecoding[name];
  return figure;
}

double SmallFirstPicture(const ModuleSetup& setup) { return FirstPicture(setup, Shared().small); }

double SmallWalk(const ModuleSetup& setup) {
  double seconds = 0;
  Walk(setup, Shared().small, kSmallItems, Outputs().File("small-walk.txt"), &seconds);
  return seconds;
}

// One pass over the shelf in one process; with a linger, its processor time
// goes to `cpuName`.
double ShelfPass(const ModuleSetup& setup, double linger, const std::string& cpuName) {
  setup.EmptyCache();
  std::vector<std::string> args = Shared().shelf;
  if (linger > 0) args.insert(args.end(), {"--linger", std::to_string(linger)});
  const Timed t = RunTimed(setup.HostArgv("shelf", args), setup.env(), Outputs().File("shelf-pass.txt"));
  const ShelfOutput shelf = ParseShelf(t.out);
  Check(t.run.status == 0 && shelf.crcOk == static_cast<std::size_t>(kShelfArchives) && shelf.total >= 0,
        "shelf pass failed");
  if (linger > 0) {
    Check(shelf.lingerCpu >= 0, "no processor time of the linger");
    values[cpuName].push_back(shelf.lingerCpu);
  } else {
    for (std::size_t k = 0; k < shelf.firstPictures.size(); ++k)
      values["shelf position " + std::to_string(k)].push_back(shelf.firstPictures[k]);
  }
  return shelf.total;
}

double ShelfEachAlone(const ModuleSetup& setup) {
  double sum = 0;
  for (const std::string& archive : Shared().shelf) {
    setup.EmptyCache();
    sum += FirstPicture(setup, archive);
  }
  return sum;
}

// `7z x -so ARCHIVE [SWITCH]` to /dev/null, and its processor time.
double SevenZipDecode(const std::string& archive, const std::vector<std::string>& switches, double* cpu = nullptr) {
  std::vector<std::string> argv = {kSevenZip, "x", "-so", "-bd"};
  argv.insert(argv.end(), switches.begin(), switches.end());
  argv.push_back(archive);
  const Clock::time_point start = Clock::now();
  const bench_support::ChildRun run = bench_support::RunChild(argv, Outputs().folder.path(), "null");
  const double seconds = SecondsSince(start);
  Check(run.status == 0, "7z x -so failed");
  if (cpu != nullptr) *cpu = run.cpuSeconds();
  return seconds;
}

// The same for `name`, its processor time kept under "cpu " + `name`.
double SevenZipDecodeCounted(const std::string& archive, const std::vector<std::string>& switches,
                             const std::string& name) {
  double cpu = 0;
  const double seconds = SevenZipDecode(archive, switches, &cpu);
  values["cpu " + name].push_back(cpu);
  return seconds;
}

// `7z x -so` of every archive of the shelf in turn.
double ShelfSevenZip() {
  double seconds = 0, cpu = 0;
  for (const std::string& archive : Shared().shelf) {
    double one = 0;
    seconds += SevenZipDecode(archive, {}, &one);
    cpu += one;
  }
  values["cpu 7z x -so, shelf"].push_back(cpu);
  return seconds;
}

// The time to the first byte of `7z x -so` of the shelf's first archive.
double VolumeFirstByte(const std::vector<std::string>& switches) {
  std::vector<std::string> argv = {kSevenZip, "x", "-so", "-bd"};
  argv.insert(argv.end(), switches.begin(), switches.end());
  argv.push_back(Shared().shelf[0]);
  const bench_support::ChildRun run = bench_support::RunChild(argv, Outputs().folder.path(), "first-byte");
  Check(run.status == 0 && run.firstByteSeconds >= 0, "7z x -so failed");
  return run.firstByteSeconds;
}

double BigFirstWalk(const ModuleSetup& setup, const std::string& name) {
  setup.EmptyCache();
  double firstItem = 0;
  const Timed t = Walk(setup, Shared().big, kBigItems, Outputs().File("big.txt"), nullptr, &firstItem);
  values["cpu " + name].push_back(t.run.cpuSeconds());
  values["first item " + name].push_back(firstItem);
  return t.seconds;
}

// Two hosts, each walking one of the big archives, at once or in turn.
double TwoBigWalks(const ModuleSetup& setup, bool atOnce) {
  setup.EmptyCache();
  const Fixture& f = Shared();
  const Clock::time_point start = Clock::now();
  if (atOnce) {
    std::string error;
    std::thread other([&] {
      try {
        Walk(setup, f.otherBig, kBigItems, Outputs().File("other-big.txt"));
      } catch (const std::exception& e) {
        error = e.what();
      }
    });
    Walk(setup, f.big, kBigItems, Outputs().File("big.txt"));
    other.join();
    Check(error.empty(), error);
  } else {
    Walk(setup, f.big, kBigItems, Outputs().File("big.txt"));
    Walk(setup, f.otherBig, kBigItems, Outputs().File("other-big.txt"));
  }
  return SecondsSince(start);
}

double TwoBigDecodes(bool atOnce) {
  const Fixture& f = Shared();
  const Clock::time_point start = Clock::now();
  if (atOnce) {
    std::string error;
    std::thread other([&] {
      try {
        SevenZipDecode(f.otherBig, {});
      } catch (const std::exception& e) {
        error = e.what();
      }
    });
    SevenZipDecode(f.big, {});
    other.join();
    Check(error.empty(), error);
  } else {
    SevenZipDecode(f.big, {});
    SevenZipDecode(f.otherBig, {});
  }
  return SecondsSince(start);
}

// ---------------------------------------------------------------------------

std::map<std::string, int> repetitionsOf;

// The name under which Google Benchmark reports the mean of `name`.
std::string RunName(const std::string& name) {
  return name + "/iterations:1/repeats:" + std::to_string(repetitionsOf[name]) + "/manual_time";
}

void Register(const std::string& name, std::function<double()> body, int repetitions = kRepetitions) {
  repetitionsOf[name] = repetitions;
  benchmark::RegisterBenchmark(name.c_str(),
                               [name, body](benchmark::State& state) {
                                 for (auto _ : state) {
                                   try {
                                     const double seconds = body();
                                     state.SetIterationTime(seconds);
                                     values[name].push_back(seconds);
                                   } catch (const std::exception& e) {
                                     state.SkipWithError(e.what());
                                     break;
                                   }
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(repetitions)
      ->ReportAggregatesOnly(true)
      ->UseManualTime();
}

void RegisterAll() {
  const Fixture& f = Shared();
  ModuleSetup& d = Defaults();

  Register("BM_SmallFirstPictureAlone", [&d] {
    d.EmptyCache();
    return SmallFirstPicture(d);
  });
  Register("BM_SmallFirstPictureBesideBig",
           [&d] { return BesideBigWalk("BM_SmallFirstPictureBesideBig", d, [&d] { return SmallFirstPicture(d); }); });
  Register("BM_SmallWalkAlone", [&d] {
    d.EmptyCache();
    return SmallWalk(d);
  });
  Register("BM_SmallWalkBesideBig",
           [&d] { return BesideBigWalk("BM_SmallWalkBesideBig", d, [&d] { return SmallWalk(d); }); });

  Register("BM_ShelfPass", [&d] { return ShelfPass(d, 0, ""); });
  Register("BM_ShelfEachAlone", [&d] { return ShelfEachAlone(d); });
  Register("BM_ShelfSevenZip", ShelfSevenZip, kHeavyRepetitions);
  Register("BM_ShelfPassLinger", [&d] { return ShelfPass(d, kLingerSeconds, "linger cpu"); }, kHeavyRepetitions);
  Register("BM_ShelfPassLingerLookahead0",
           [] { return ShelfPass(NoLookahead(), kLingerSeconds, "linger cpu, lookahead=0"); }, kHeavyRepetitions);

  Register("BM_VolumeDecode", [&f] { return SevenZipDecode(f.shelf[0], {}); });
  Register("BM_VolumeFirstByte", [] { return VolumeFirstByte({}); });
  Register("BM_VolumeFirstByteOneThread", [] { return VolumeFirstByte({"-mmt=1"}); });

  Register("BM_TwoBigWalksAtOnce", [&d] { return TwoBigWalks(d, true); }, kHeavyRepetitions);
  Register("BM_TwoBigWalksInTurn", [&d] { return TwoBigWalks(d, false); }, kHeavyRepetitions);
  Register("BM_TwoBigDecodesAtOnce", [] { return TwoBigDecodes(true); }, kHeavyRepetitions);
  Register("BM_TwoBigDecodesInTurn", [] { return TwoBigDecodes(false); }, kHeavyRepetitions);

  Register("BM_BigFirstWalk", [&d] { return BigFirstWalk(d, "BM_BigFirstWalk"); }, kHeavyRepetitions);
  Register("BM_BigFirstPicture", [&d, &f] {
    d.EmptyCache();
    return FirstPicture(d, f.big);
  });
  Register("BM_BigDecode", [&f] { return SevenZipDecodeCounted(f.big, {}, "7z x -so, big"); }, kHeavyRepetitions);
  Register("BM_BigDecodeOneThread", [&f] { return SevenZipDecodeCounted(f.big, {"-mmt=1"}, "7z x -so -mmt=1, big"); },
           kHeavyRepetitions);

  if (baselineModule.empty()) return;
  ModuleSetup& b = Baseline();
  Register("BM_BaselineSmallFirstPictureAlone", [&b] {
    b.EmptyCache();
    return SmallFirstPicture(b);
  });
  Register("BM_BaselineSmallFirstPictureBesideBig", [&b] {
    return BesideBigWalk("BM_BaselineSmallFirstPictureBesideBig", b, [&b] { return SmallFirstPicture(b); });
  });
  Register("BM_BaselineShelfPassLinger", [&b] { return ShelfPass(b, kLingerSeconds, "linger cpu, baseline"); },
           kHeavyRepetitions);
  Register("BM_BaselineBigFirstWalk", [&b] { return BigFirstWalk(b, "BM_BaselineBigFirstWalk"); }, kHeavyRepetitions);
}

// ---------------------------------------------------------------------------
// The table.

double Mean(const std::string& name) {
  const auto found = values.find(name);
  if (found == values.end() || found->second.empty()) return -1;
  return std::accumulate(found->second.begin(), found->second.end(), 0.0) / static_cast<double>(found->second.size());
}

// A ratio against its target ("<= 3", or empty for none).
void Row(const std::string& label, double a, double b, const char* unit, double atMost = 0) {
  char ratio[16] = "n/a", verdict[24] = "";
  if (a > 0 && b > 0) {
    std::snprintf(ratio, sizeof ratio, "%.3f", a / b);
    if (atMost > 0) std::snprintf(verdict, sizeof verdict, "<= %.2f %s", atMost, a / b <= atMost ? "met" : "MISSED");
  }
  const double scale = std::strcmp(unit, "ms") == 0 ? 1000.0 : 1.0;
  std::printf("  %-64s %9.1f %-2s %9.1f %-2s %7s  %s\n", label.c_str(), a * scale, unit, b * scale, unit, ratio,
              verdict);
}

void TimeRow(const std::string& label, const std::string& a, const std::string& b, double atMost = 0) {
  Row(label, Mean(a), Mean(b), "ms", atMost);
}

void CpuRow(const std::string& label, const std::string& a, const std::string& b) {
  Row(label, Mean(a), Mean(b), "s");
}

void PrintTable(const bench_support::MachineTimes& start, const bench_support::MachineTimes& end, const std::string& loadAtStart) {
  values["shelf alone, one"] = {Mean("BM_ShelfEachAlone") / kShelfArchives};
  std::printf("\nfigures (means of the repetitions; same run, same files):\n");
  std::printf("  %-64s %12s %12s %7s  %s\n", "figure", "measured", "against", "ratio", "target");
  TimeRow("small 7z: first picture beside a big walk / alone", "BM_SmallFirstPictureBesideBig",
          "BM_SmallFirstPictureAlone", 3);
  const double firstBeside = Mean("BM_SmallFirstPictureBesideBig");
  std::printf("  %-64s %9.1f ms %27s  <= 250 ms %s\n", "  the first picture beside a big walk, absolute", firstBeside * 1000,
              "", firstBeside >= 0 && firstBeside <= 0.25 ? "met" : "MISSED");
  TimeRow("small 7z: whole walk beside a big walk / alone", "BM_SmallWalkBesideBig", "BM_SmallWalkAlone", 1.5);
  TimeRow("shelf of 12: one pass / sum of the first pictures each alone", "BM_ShelfPass", "BM_ShelfEachAlone", 2);
  CpuRow("shelf: cpu during the linger after the pass / 7z x -so of all 12", "linger cpu", "cpu 7z x -so, shelf");
  CpuRow("  the same with lookahead=0", "linger cpu, lookahead=0", "cpu 7z x -so, shelf");
  std::printf("  %-64s", "  the pass's first pictures in turn, ms (alone: see above)");
  for (int k = 0; k < kShelfArchives; ++k) std::printf(" %.0f", Mean("shelf position " + std::to_string(k)) * 1000);
  std::printf("\n");
  TimeRow("  first picture of the pass's last archive / the mean alone",
          "shelf position " + std::to_string(kShelfArchives - 1), "shelf alone, one");
  TimeRow("shelf volume: 7z x -so, first byte / whole decode", "BM_VolumeFirstByte", "BM_VolumeDecode");
  TimeRow("  the same with -mmt=1", "BM_VolumeFirstByteOneThread", "BM_VolumeDecode");
  TimeRow("two hosts, two big walks: at once / in turn", "BM_TwoBigWalksAtOnce", "BM_TwoBigWalksInTurn");
  TimeRow("  the engine's own: two 7z x -so at once / in turn", "BM_TwoBigDecodesAtOnce", "BM_TwoBigDecodesInTurn");
  TimeRow("big 7z: first walk / 7z x -so", "BM_BigFirstWalk", "BM_BigDecode");
  TimeRow("big 7z: first walk / 7z x -so -mmt=1", "BM_BigFirstWalk", "BM_BigDecodeOneThread");
  TimeRow("big 7z: 7z x -so -mmt=1 / 7z x -so (the blocks on threads)", "BM_BigDecodeOneThread", "BM_BigDecode");
  TimeRow("big 7z: first picture (shelf) / 7z x -so", "BM_BigFirstPicture", "BM_BigDecode");
  TimeRow("  the first walk's first item / 7z x -so", "first item BM_BigFirstWalk", "BM_BigDecode");
  CpuRow("big 7z: cpu of the first walk / of 7z x -so", "cpu BM_BigFirstWalk", "cpu 7z x -so, big");
  CpuRow("  cpu of 7z x -so -mmt=1 / of 7z x -so", "cpu 7z x -so -mmt=1, big", "cpu 7z x -so, big");
  if (!baselineModule.empty()) {
    std::printf("  older module (%s):\n", baselineModule.c_str());
    TimeRow("  small 7z: first picture beside a big walk / alone", "BM_BaselineSmallFirstPictureBesideBig",
            "BM_BaselineSmallFirstPictureAlone");
    TimeRow("  small 7z, first picture beside a big walk: this build / older", "BM_SmallFirstPictureBesideBig",
            "BM_BaselineSmallFirstPictureBesideBig");
    TimeRow("  shelf pass: this build / older", "BM_ShelfPass", "BM_BaselineShelfPassLinger");
    CpuRow("  shelf: cpu during the linger, this build / older", "linger cpu", "linger cpu, baseline");
    CpuRow("  shelf: cpu during the linger, older / 7z x -so of all 12", "linger cpu, baseline", "cpu 7z x -so, shelf");
    TimeRow("  big 7z: first walk, this build / older", "BM_BigFirstWalk", "BM_BaselineBigFirstWalk");
    CpuRow("  big 7z: cpu of the first walk, this build / older", "cpu BM_BigFirstWalk", "cpu BM_BaselineBigFirstWalk");
  }

  std::printf("\n  the big walk was still decoding when the figure beside it was taken:\n");
  for (const auto& [name, count] : beside)
    std::printf("    %-62s %d of %d\n", name.c_str(), stillDecoding[name], count);
  bench_support::PrintMachineLoad(start, end, loadAtStart);
  std::printf("\n  archives: small 7z %d x %zu KiB (-mx=5, one block); shelf %d x (%d x %zu KiB, -mx=5); big 7z\n"
              "  %d x %zu KiB (-mx=3 -mmt=on: blocks of 16 MB), two of them; linger %.0f s; first pictures:\n"
              "  spi-host shelf's own time (listing + first item); walks beside: spi-host's own walk time; the\n"
              "  rest: the child's wall clock; cpu: user + system of the child (wait4) or of the linger (getrusage)\n",
              kSmallItems, kPictureBytes / 1024, kShelfArchives, kShelfItems, kPictureBytes / 1024, kBigItems,
              kBigItemBytes / 1024, kLingerSeconds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == bench_support::kMeasureSwitch) return bench_support::MeasureChild(argc, argv);
  if (argc > 2 && std::string(argv[1]) == "--write-archives") {
    fs::create_directories(argv[2]);
    const std::string folder = argv[2];
    MakeSmall(folder + "/small.7z", folder + "/src");
    MakeBig(folder + "/big.7z", folder + "/src", 100000);
    return 0;
  }
  // The repetitions of all figures run in random order, so that a slow
  // spell of the machine spreads over every figure instead of falling on
  // one side of a ratio. A switch given on the command line comes later
  // and wins.
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args = {argv[0], interleave};
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--baseline-module" && i + 1 < argc) {
      baselineModule = fs::absolute(argv[++i]).string();
      continue;
    }
    args.push_back(argv[i]);
  }
  if (!baselineModule.empty() && !fs::is_regular_file(baselineModule)) {
    std::fprintf(stderr, "no module at %s\n", baselineModule.c_str());
    return 2;
  }
  Shared();
  RegisterAll();
  const std::string loadAtStart = bench_support::LoadAverage();
  const bench_support::MachineTimes start = bench_support::MachineTimesNow();
  std::vector<bench_support::Ratio> ratios = {
      {"small 7z: first picture beside a big walk / alone", RunName("BM_SmallFirstPictureBesideBig"),
       RunName("BM_SmallFirstPictureAlone")},
      {"small 7z: whole walk beside a big walk / alone", RunName("BM_SmallWalkBesideBig"),
       RunName("BM_SmallWalkAlone")},
      {"shelf of 12: one pass / sum of the first pictures each alone", RunName("BM_ShelfPass"),
       RunName("BM_ShelfEachAlone")},
      {"shelf volume: 7z x -so first byte / whole decode", RunName("BM_VolumeFirstByte"), RunName("BM_VolumeDecode")},
      {"shelf volume: 7z x -so -mmt=1 first byte / whole decode", RunName("BM_VolumeFirstByteOneThread"),
       RunName("BM_VolumeDecode")},
      {"two hosts, two big walks: at once / in turn", RunName("BM_TwoBigWalksAtOnce"), RunName("BM_TwoBigWalksInTurn")},
      {"two 7z x -so of the big archives: at once / in turn", RunName("BM_TwoBigDecodesAtOnce"),
       RunName("BM_TwoBigDecodesInTurn")},
      {"big 7z: first walk / 7z x -so", RunName("BM_BigFirstWalk"), RunName("BM_BigDecode")},
      {"big 7z: first walk / 7z x -so -mmt=1", RunName("BM_BigFirstWalk"), RunName("BM_BigDecodeOneThread")},
      {"big 7z: 7z x -so -mmt=1 / 7z x -so", RunName("BM_BigDecodeOneThread"), RunName("BM_BigDecode")},
      {"big 7z: first picture / 7z x -so (whole decode)", RunName("BM_BigFirstPicture"), RunName("BM_BigDecode")}};
  if (!baselineModule.empty()) {
    ratios.push_back({"older module: small 7z first picture beside a big walk / alone",
                      RunName("BM_BaselineSmallFirstPictureBesideBig"), RunName("BM_BaselineSmallFirstPictureAlone")});
    ratios.push_back({"big 7z first walk: this build / older module", RunName("BM_BigFirstWalk"),
                      RunName("BM_BaselineBigFirstWalk")});
  }
  const int status = bench_support::RunAndReportRatios(static_cast<int>(args.size()), args.data(), ratios);
  PrintTable(start, bench_support::MachineTimesNow(), loadAtStart);
  return status;
}
