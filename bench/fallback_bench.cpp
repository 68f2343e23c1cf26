// Walks that the cache cannot serve as it would like, each against one
// decode of the same archive (`7z x -so`) in the same run:
// - beside a holder that does not move: host 1 walks the archive on the same
//   cache folder and is stopped (SIGSTOP) while its run holds the archive's
//   lock; host 2's walk is measured, then host 1 goes on;
// - the cache folder deleted or made read-only (for a walk of a plain
//   user's rights) during the walk; a small tmpfs (3 MB) as the cache
//   folder, which fills; the folder named through a link; another user's
//   lock file in the folder; the walk under `ulimit -v` 250 MB;
// - a forward walk with `lookahead` 0, 1, 3 and 20;
// - picture by picture: when each of the first ten pictures of the big
//   archive's first walk comes, against `7z x -so -mmt=1` of the archive up
//   to that picture (the decode of the pictures up to it on one thread).
// Archives: A, 200 pictures of 256 KB in one block; E, 80 pictures of 4 MB
// in one block (FALLBACK_BENCH_BIG_ITEMS sets how many). Every walk checks
// every item's CRC; one that does not end within 120 s is stopped and
// reported as such.
//
// BENCH_MODULE=/path/to/tavu_s.spi measures another build's module (for
// figures before a change) with the same archives and faults.
//
// The faults that mount a tmpfs need root; without it they are left out.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_measure.h"
#include "bench/ratio_report.h"
#include "bench/walk_output.h"
#include "tests/support/archive_maker.h"
#include "tests/support/module_folder.h"
#include "tests/support/mounted_tmpfs_posix.h"
#include "tests/support/plain_rights_posix.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kLongestWalk{120};

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int BigItems() {
  const char* text = std::getenv("FALLBACK_BENCH_BIG_ITEMS");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 80;
}

std::string PictureName(int i) { return "pic" + std::to_string(1000 + i) + ".png"; }

struct Archives {
  testing_support::TempFolder folder;
  std::string a = folder / "A.7z", e = folder / "E.7z";
  int aItems = 200, eItems = BigItems();
  Archives() {
    Make(a, aItems, 256 * 1024);
    Make(e, eItems, 4 << 20);
  }
  void Make(const std::string& archive, int items, std::size_t bytes) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < items; ++i) files[PictureName(i)] = bench_support::SampleBytes(bytes, static_cast<unsigned>(i));
    testing_support::MakeArchive(archive, folder / ("src-" + fs::path(archive).stem().string()), files,
                                 {"-ms=on", "-mx=5"});
    fs::remove_all(folder / ("src-" + fs::path(archive).stem().string()));
  }
};

Archives& Shared() {
  static Archives archives;
  return archives;
}

// A module copy with its settings and cache folder; another build's module
// where BENCH_MODULE names one.
std::unique_ptr<testing_support::ModuleFolder> MakeModule(const std::string& settings) {
  auto module = std::make_unique<testing_support::ModuleFolder>(settings);
  if (const char* other = std::getenv("BENCH_MODULE"))
    fs::copy_file(other, module->module(), fs::copy_options::overwrite_existing);
  return module;
}

// A walk by spi-host in a process of its own.
class Walk {
 public:
  Walk(const testing_support::ModuleFolder& module, const std::string& archive, rlim_t addressLimit = 0,
       bool plainUser = false)
      : output_(out_ / "walk.txt") {
    const std::vector<std::string> argv = module.HostArgv("walk", {archive});
    const std::string config = "XDG_CONFIG_HOME=" + (module.folder() / "config");
    start_ = Clock::now();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(in, 2);
      ::putenv(const_cast<char*>(config.c_str()));
      if (addressLimit != 0) {
        const rlimit limit{addressLimit, addressLimit};
        ::setrlimit(RLIMIT_AS, &limit);
      }
      if (plainUser) testing_support::GiveUpRightsOverFiles();
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Walk() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void Signal(int signal) { ::kill(pid_, signal); }
  double elapsed() const { return SecondsSince(start_); }

  // Waits for the walk's end (at most kLongestWalk from its start): whether
  // it ended in time with every item right, its time and its rounds.
  bool End(std::size_t items, double* seconds, std::vector<bench_support::WalkRound>* rounds) {
    int status = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (Clock::now() - start_ >= kLongestWalk) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        *seconds = SecondsSince(start_);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
    *seconds = SecondsSince(start_);
    *rounds = bench_support::ParseWalk(testing_support::ReadFile(output_));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && rounds->size() == 1 && (*rounds)[0].items == items &&
           (*rounds)[0].crcOk == items;
  }

 private:
  testing_support::TempFolder out_;
  std::string output_;
  Clock::time_point start_;
  pid_t pid_ = -1;
};

bool MayMount() {
  testing_support::TempFolder probe;
  const testing_support::MountedTmpfs tmpfs(probe.path(), "size=64k");
  return tmpfs.mounted();
}

// One decode of the archive: 7z x -so into nothing.
double Decode(const std::string& archive, const std::vector<std::string>& switches = {},
              const std::string& item = {}) {
  std::vector<std::string> argv = {"/usr/bin/7z", "x", "-so", "-bd"};
  argv.insert(argv.end(), switches.begin(), switches.end());
  argv.push_back(archive);
  if (!item.empty()) argv.push_back(item);
  testing_support::TempFolder out;
  const Clock::time_point start = Clock::now();
  const bench_support::ChildRun run = bench_support::RunChild(argv, out.path());
  return run.status == 0 ? SecondsSince(start) : -1;
}

// What a scenario does around the measured walk.
struct Scenario {
  std::string name;
  bool big;              // E, else A
  std::string settings;  // of the module's settings file
  // Before the walk; false: the scenario cannot run here.
  std::function<bool(testing_support::ModuleFolder&)> before;
  // During the walk, when it has run this long (a negative delay: never).
  double actAfter = -1;
  std::function<void(testing_support::ModuleFolder&)> act;
  rlim_t addressLimit = 0;
  bool plainUser = false;  // the walk without root's rights over files
  bool stoppedHolder = false;
  std::string tmpfs;  // the options of a tmpfs mounted as the cache folder; none when empty
};

std::map<std::string, std::string> timedOut;  // scenario -> what happened
std::map<std::string, std::vector<double>> firstItemsOfE;
// The walk's own time as spi-host reports it (its listing up to its last
// item), each run; the measured time is the process's, which also holds
// the module's load and its unload (what the cache still writes to disk).
std::map<std::string, std::vector<double>> ownSeconds;

double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void RunScenario(benchmark::State& state, const Scenario& s) {
  Archives& archives = Shared();
  const std::string& archive = s.big ? archives.e : archives.a;
  const std::size_t items = static_cast<std::size_t>(s.big ? archives.eItems : archives.aItems);
  for (auto _ : state) {
    std::unique_ptr<testing_support::ModuleFolder> module = MakeModule(s.settings);
    std::unique_ptr<testing_support::MountedTmpfs> tmpfs;
    if (!s.tmpfs.empty()) {
      tmpfs = std::make_unique<testing_support::MountedTmpfs>(module->cache(), s.tmpfs);
      if (!tmpfs->mounted()) {
        state.SkipWithError("no tmpfs can be mounted here");
        return;
      }
    }
    if (s.before && !s.before(*module)) {
      state.SkipWithError("cannot run here");
      return;
    }
    std::unique_ptr<Walk> holder;
    if (s.stoppedHolder) {
      // Host 1 takes the archive's lock with its run, and stops there.
      holder = std::make_unique<Walk>(*module, archive);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      holder->Signal(SIGSTOP);
    }
    Walk walk(*module, archive, s.addressLimit, s.plainUser);
    if (s.act) {
      while (walk.elapsed() < s.actAfter) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      s.act(*module);
    }
    double seconds = 0;
    std::vector<bench_support::WalkRound> rounds;
    const bool ok = walk.End(items, &seconds, &rounds);
    std::error_code error;
    fs::permissions(module->cache(), fs::perms::owner_all, error);  // made read-only, for the cleanup
    state.SetIterationTime(seconds);
    if (!ok) timedOut[s.name] = seconds >= kLongestWalk.count() ? "stopped after 120 s" : "not every item right";
    if (ok && !rounds[0].firstItems.empty()) firstItemsOfE[s.name] = rounds[0].firstItems;
    if (ok) ownSeconds[s.name].push_back(rounds[0].seconds);
    if (holder) {
      holder->Signal(SIGCONT);
      double holderSeconds = 0;
      std::vector<bench_support::WalkRound> holderRounds;
      if (!holder->End(items, &holderSeconds, &holderRounds)) timedOut[s.name + " (host 1, resumed)"] = "failed";
    }
  }
}

std::vector<Scenario> Scenarios(double decodeOfE) {
  const auto deleteFolder = [](testing_support::ModuleFolder& m) {
    std::error_code error;
    fs::remove_all(m.cache(), error);
  };
  const auto makeReadOnly = [](testing_support::ModuleFolder& m) { ::chmod(m.cache().c_str(), 0500); };
  const auto throughLink = [](testing_support::ModuleFolder& m) {
    const std::string real = m.folder() / "real-cache";
    fs::create_directories(real);
    fs::remove_all(m.cache());
    fs::create_directory_symlink(real, m.cache());
    return true;
  };
  const auto foreignLock = [](testing_support::ModuleFolder& m) {
    const std::string lock = m.cache() + "/tavu_s.spi.extractor";
    const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return ::chown(lock.c_str(), 65534, 65534) == 0;
  };
  const auto walk = [](const std::string& name, bool big, const std::string& settings) {
    Scenario s;
    s.name = name;
    s.big = big;
    s.settings = settings;
    return s;
  };
  const auto on = [&](Scenario s, const std::string& tmpfs) {
    s.tmpfs = tmpfs;
    return s;
  };
  const auto midway = [&](Scenario s, double after, std::function<void(testing_support::ModuleFolder&)> act) {
    s.actAfter = after;
    s.act = std::move(act);
    return s;
  };
  const auto first = [&](Scenario s, std::function<bool(testing_support::ModuleFolder&)> before) {
    s.before = std::move(before);
    return s;
  };
  Scenario holderA = walk("A beside a stopped holder", false, ""), holderE = walk("E beside a stopped holder", true, "");
  holderA.stoppedHolder = holderE.stoppedHolder = true;
  Scenario limited = walk("A, ulimit -v 250 MB", false, "");
  limited.addressLimit = rlim_t{250} << 20;
  Scenario readOnly =
      midway(walk("E, memory=10, folder made read-only midway", true, "memory=10\n"), decodeOfE * 0.3, makeReadOnly);
  readOnly.plainUser = true;
  return {
      holderA,
      holderE,
      midway(walk("E, memory=10, folder deleted midway", true, "memory=10\n"), decodeOfE * 0.3, deleteFolder),
      readOnly,
      on(walk("A, memory=0, 3 MB tmpfs", false, "memory=0\n"), "size=3m"),
      on(walk("A, memory=10, 3 MB tmpfs", false, "memory=10\n"), "size=3m"),
      on(walk("E, memory=100, 3 MB tmpfs", true, ""), "size=3m"),
      on(walk("E, memory=10, 3 MB tmpfs", true, "memory=10\n"), "size=3m"),
      first(walk("A, folder through a link", false, ""), throughLink),
      first(walk("A, another user's lock file", false, ""), foreignLock),
      limited,
      walk("A, lookahead=0", false, "lookahead=0\n"),
      walk("A, lookahead=1", false, "lookahead=1\n"),
      walk("A, lookahead=3", false, "lookahead=3\n"),
      walk("A, lookahead=20", false, "lookahead=20\n"),
      walk("E, first walk", true, ""),
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == bench_support::kMeasureSwitch) return bench_support::MeasureChild(argc, argv);
  Archives& archives = Shared();
  const int reps = std::getenv("REPS") != nullptr ? std::max(1, std::atoi(std::getenv("REPS"))) : 2;
  const bool mayMount = MayMount();

  bench_support::RegisterRepeated("BM_Decode_A", reps, [&](benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(Decode(archives.a));
  });
  bench_support::RegisterRepeated("BM_Decode_E", reps, [&](benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(Decode(archives.e));
  });
  // The decode of the pictures up to the k-th on one thread.
  for (int k = 1; k <= 10; ++k) {
    bench_support::RegisterRepeated("BM_OneThreadUpTo_" + std::to_string(k), reps, [&, k](benchmark::State& state) {
      for (auto _ : state) state.SetIterationTime(Decode(archives.e, {"-mmt=1"}, PictureName(k - 1)));
    });
  }
  // A rough figure for the delays of the faults set midway.
  const double decodeOfE = Decode(archives.e);
  const std::vector<Scenario> scenarios = Scenarios(decodeOfE);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < scenarios.size(); ++i) {
    const Scenario& s = scenarios[i];
    if (!s.tmpfs.empty() && !mayMount) continue;
    const std::string name = "BM_Walk_" + std::to_string(i);
    names.push_back(name);
    bench_support::RegisterRepeated(name, reps, [s](benchmark::State& state) { RunScenario(state, s); });
  }
  const std::map<std::string, double> seconds =
      bench_support::RunAndCollectSeconds(argc, argv, bench_support::Aggregate::Median);
  const double a = bench_support::SecondsOf(seconds, "BM_Decode_A"), e = bench_support::SecondsOf(seconds, "BM_Decode_E");

  std::printf("\nwalks against one decode (7z x -so: A %.2f s, E %.2f s; same run, medians of %d):\n", a, e, reps);
  std::printf("  %-44s %9s %7s %9s %7s  %s\n", "walk (process: load, walk, unload)", "seconds", "ratio",
              "walk (s)", "ratio", "");
  for (std::size_t i = 0, n = 0; i < scenarios.size(); ++i) {
    const Scenario& s = scenarios[i];
    if (n >= names.size() || names[n] != "BM_Walk_" + std::to_string(i)) {
      std::printf("  %-44s %9s\n", s.name.c_str(), "(no tmpfs here)");
      continue;
    }
    const double walk = bench_support::SecondsOf(seconds, names[n++]);
    const double decode = s.big ? e : a;
    const auto failed = timedOut.find(s.name);
    const double own = Median(ownSeconds[s.name]);
    std::printf("  %-44s %9.2f %7.2f %9.2f %7.2f  %s\n", s.name.c_str(), walk, decode > 0 ? walk / decode : 0.0, own,
                decode > 0 ? own / decode : 0.0, failed != timedOut.end() ? failed->second.c_str() : "");
  }
  for (const auto& [what, how] : timedOut)
    if (what.find("host 1") != std::string::npos) std::printf("  %s: %s\n", what.c_str(), how.c_str());

  const auto first = firstItemsOfE.find("E, first walk");
  if (first != firstItemsOfE.end()) {
    std::printf("\npicture by picture, E's first walk (the last run) against 7z x -so -mmt=1 up to the picture:\n");
    std::printf("  %3s %10s %12s %7s\n", "k", "walk (s)", "1 thread (s)", "ratio");
    for (std::size_t k = 1; k <= first->second.size(); ++k) {
      const double one = bench_support::SecondsOf(seconds, "BM_OneThreadUpTo_" + std::to_string(k));
      const double at = first->second[k - 1];
      std::printf("  %3zu %10.3f %12.3f %7.2f\n", k, at, one, one > 0 ? at / one : 0.0);
    }
  }
  return 0;
}
