// A walk after the cache's index was damaged under the running host, against
// the same walk with a sound index and against one decode of the archive
// (`7z x -so`), in the same run. The host is this process, through the
// exports of a module copy. Between two of its walks the index is damaged
// (truncated to nothing, to one page, overwritten with random bytes, a table
// dropped with /usr/bin/sqlite3), and its next walk is measured:
// - memory=0 (every walk through the disk tier and its index): a walk of
//   archive A (filling the index), then one of B, which the host has not
//   read before; B: 120 pictures of 512 KB in one block;
// - the default settings: two walks of C, 50 pictures of 4 MB in one block
//   (more than the memory tier holds, so that the disk tier has the rest),
//   the second one measured.
// Every walk checks every item's CRC.
//
// BENCH_MODULE=/path/to/tavu_s.spi measures another build's module (for
// figures before a change) with the same archives and damages.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/child_measure.h"
#include "bench/ratio_report.h"
#include "platform/crc32.h"
#include "platform/memory.h"
#include "tests/support/archive_maker.h"
#include "tests/support/module_folder.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tools/plugin_api.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Archives {
  testing_support::TempFolder folder;
  std::string a = folder / "A.7z", b = folder / "B.7z", c = folder / "C.7z";
  Archives() {
    Make(a, 24, 64 * 1024, 0);
    Make(b, 120, 512 * 1024, 1000);
    Make(c, 50, 4 << 20, 2000);
  }
  void Make(const std::string& archive, int items, std::size_t bytes, unsigned seed) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < items; ++i)
      files["pic" + std::to_string(1000 + i) + ".png"] =
          bench_support::SampleBytes(bytes, seed + static_cast<unsigned>(i));
    const std::string source = folder / ("src-" + fs::path(archive).stem().string());
    testing_support::MakeArchive(archive, source, files, {"-ms=on", "-mx=5"});
    fs::remove_all(source);
  }
};

Archives& Shared() {
  static Archives archives;
  return archives;
}

// One decode of the archive: 7z x -so into nothing.
double Decode(const std::string& archive) {
  testing_support::TempFolder out;
  const Clock::time_point start = Clock::now();
  const bench_support::ChildRun run = bench_support::RunChild({"/usr/bin/7z", "x", "-so", "-bd", archive}, out.path());
  return run.status == 0 ? SecondsSince(start) : -1;
}

// This process as the host of a module copy of its own (another build's
// where BENCH_MODULE names one).
class Host {
 public:
  explicit Host(const testing_support::ModuleFolder& module) : file_(module.folder() / "module/tavu_bench.spi") {
    const char* other = std::getenv("BENCH_MODULE");
    fs::copy_file(other != nullptr ? std::string(other) : module.module(), file_);
    fs::copy_file(module.module() + ".ini", file_ + ".ini");
    loaded_ = plugin_.Load(file_.c_str());
  }
  bool loaded() const { return loaded_; }

  // Every item in turn; whether each came with its record's CRC.
  bool Walk(const std::string& archive) {
    host::HLOCAL listing = nullptr;
    if (plugin_.getArchiveInfo(archive.c_str(), 0, 0, &listing) != 0) return false;
    bool right = true;
    for (auto* r = static_cast<const host::fileInfo*>(listing); r->method[0] != 0; ++r) {
      host::HLOCAL block = nullptr;
      if (plugin_.getFile(archive.c_str(), static_cast<HostLong>(r->position), &block, 0x100, nullptr, 0) != 0) {
        right = false;
        continue;
      }
      right = right && platform::Crc32(block, r->filesize) == r->crc;
      platform::LocalRelease(block);
    }
    platform::LocalRelease(listing);
    return right;
  }

 private:
  std::string file_;
  host::Plugin plugin_;
  bool loaded_ = false;
};

struct Damage {
  std::string name;
  std::function<bool(const std::string& index)> apply;  // false: cannot be done here
};

std::vector<Damage> Damages() {
  return {
      {"sound index", [](const std::string&) { return true; }},
      {"truncated to 0 bytes",
       [](const std::string& index) {
         fs::resize_file(index, 0);
         return true;
       }},
      {"truncated to 4096 bytes",
       [](const std::string& index) {
         fs::resize_file(index, 4096);
         return true;
       }},
      {"overwritten with random bytes",
       [](const std::string& index) {
         std::fstream file(index, std::ios::in | std::ios::out | std::ios::binary);
         file << testing_support::NoiseBytes(static_cast<std::size_t>(fs::file_size(index)), 7);
         return file.good();
       }},
      {"table entry dropped",
       [](const std::string& index) {
         return fs::exists("/usr/bin/sqlite3") &&
                testing_support::RunTool({"/usr/bin/sqlite3", index, "DROP TABLE entry;"}).status == 0;
       }},
  };
}

// The walks of one measure: the settings, the archive walked before the
// damage and the one walked after it (measured).
struct Walks {
  std::string name;
  std::string settings;
  std::string before, after;
};

std::map<std::string, std::string> failures;

void WalkAfter(benchmark::State& state, const Walks& walks, const Damage& damage) {
  for (auto _ : state) {
    testing_support::ModuleFolder module(walks.settings);
    Host host(module);
    if (!host.loaded() || !host.Walk(walks.before)) {
      state.SkipWithError("the first walk failed");
      return;
    }
    if (!damage.apply(module.cache() + "/tavu_s.db")) {
      state.SkipWithError("the damage cannot be done here");
      return;
    }
    const Clock::time_point start = Clock::now();
    const bool right = host.Walk(walks.after);
    state.SetIterationTime(SecondsSince(start));
    if (!right) failures[walks.name + damage.name] = "not every item right";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == bench_support::kMeasureSwitch) return bench_support::MeasureChild(argc, argv);
  Archives& archives = Shared();
  const int reps = std::getenv("REPS") != nullptr ? std::max(1, std::atoi(std::getenv("REPS"))) : 3;
  const std::vector<Walks> walks = {
      {"memory=0, A then B", "memory=0\n", archives.a, archives.b},
      {"default settings, C twice", "", archives.c, archives.c},
  };
  const std::vector<std::string> decoded = {archives.b, archives.c};
  for (std::size_t w = 0; w < walks.size(); ++w) {
    bench_support::RegisterRepeated("BM_Decode_" + std::to_string(w), reps, [&decoded, w](benchmark::State& state) {
      for (auto _ : state) state.SetIterationTime(Decode(decoded[w]));
    });
  }
  const std::vector<Damage> damages = Damages();
  for (std::size_t w = 0; w < walks.size(); ++w) {
    for (std::size_t i = 0; i < damages.size(); ++i) {
      bench_support::RegisterRepeated(
          "BM_WalkAfter_" + std::to_string(w) + "_" + std::to_string(i), reps,
          [&walks, &damages, w, i](benchmark::State& state) { WalkAfter(state, walks[w], damages[i]); });
    }
  }
  const std::map<std::string, double> seconds =
      bench_support::RunInterleavedAndCollectSeconds(argc, argv, bench_support::Aggregate::Median);
  for (std::size_t w = 0; w < walks.size(); ++w) {
    const std::string prefix = "BM_WalkAfter_" + std::to_string(w) + "_";
    const double decode = bench_support::SecondsOf(seconds, "BM_Decode_" + std::to_string(w));
    const double sound = bench_support::SecondsOf(seconds, prefix + "0");
    std::printf("\n%s: the walk after the damage (7z x -so of its archive: %.3f s; same run, medians of %d):\n",
                walks[w].name.c_str(), decode, reps);
    std::printf("  %-32s %9s %12s %12s  %s\n", "index before the walk", "seconds", "vs decode", "vs sound", "");
    for (std::size_t i = 0; i < damages.size(); ++i) {
      const double walk = bench_support::SecondsOf(seconds, prefix + std::to_string(i));
      const auto failed = failures.find(walks[w].name + damages[i].name);
      std::printf("  %-32s %9.3f %12.2f %12.2f  %s\n", damages[i].name.c_str(), walk,
                  decode > 0 ? walk / decode : 0.0, sound > 0 ? walk / sound : 0.0,
                  failed != failures.end() ? failed->second.c_str() : "");
    }
  }
  return 0;
}
