// Listing a 10,000-item archive: the first (uncached) GetArchiveInfo against
// `7z l` on the same file, and a cached GetArchiveInfo against a plain copy
// of the listing block.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "platform/memory.h"
#include "tests/support/archive_maker.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tools/plugin_api.h"

namespace {

constexpr int kItems = 10000;

struct Fixture {
  testing_support::TempFolder folder;
  std::string archive;
  host::Plugin plugin;
  Fixture() {
    std::map<std::string, std::string> files;
    for (int i = 0; i < kItems; ++i) files["d" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".txt"] = "x";
    archive = folder / "many.7z";
    // Written in folders of 500 so the command line stays short.
    std::map<std::string, std::string> batch;
    for (auto& entry : files) {
      batch.insert(entry);
      if (batch.size() == 500) {
        testing_support::MakeArchive(archive, folder / "src", batch, {"-ms=on"});
        batch.clear();
      }
    }
    if (!batch.empty()) testing_support::MakeArchive(archive, folder / "src", batch, {"-ms=on"});
    plugin.Load(TAVU_PLUGIN_PATH);
  }
};

// Destroyed at exit, which removes the archive and its links.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// Each run lists under a new name (a link to the same file), so the cache
// never answers.
void BM_FirstGetArchiveInfo(benchmark::State& state) {
  Fixture& f = Shared();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string name = f.folder / ("link" + std::to_string(n++) + ".7z");
    testing_support::RunTool({"ln", "-s", f.archive, name});
    state.ResumeTiming();
    host::HLOCAL listing = nullptr;
    if (f.plugin.getArchiveInfo(name.c_str(), 0, 0, &listing) != 0) state.SkipWithError("listing failed");
    platform::LocalRelease(listing);
  }
}

void BM_SevenZipList(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    const auto r = testing_support::RunTool({"/usr/bin/7z", "l", f.archive});
    if (r.status != 0) state.SkipWithError("7z l failed");
  }
}

void BM_CachedGetArchiveInfo(benchmark::State& state) {
  Fixture& f = Shared();
  host::HLOCAL listing = nullptr;
  f.plugin.getArchiveInfo(f.archive.c_str(), 0, 0, &listing);
  platform::LocalRelease(listing);
  for (auto _ : state) {
    f.plugin.getArchiveInfo(f.archive.c_str(), 0, 0, &listing);
    benchmark::DoNotOptimize(listing);
    platform::LocalRelease(listing);
  }
}

void BM_PlainBlockCopy(benchmark::State& state) {
  const std::size_t bytes = (kItems + 1) * sizeof(host::fileInfo);
  std::vector<char> source(bytes, 1);
  for (auto _ : state) {
    void* copy = platform::LocalAllocate(bytes, false);
    std::memcpy(copy, source.data(), bytes);
    benchmark::DoNotOptimize(copy);
    platform::LocalRelease(copy);
  }
}

BENCHMARK(BM_FirstGetArchiveInfo)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SevenZipList)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CachedGetArchiveInfo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainBlockCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  Shared();
  return bench_support::RunAndReportRatios(
      argc, argv,
      {{"first GetArchiveInfo / 7z l (10,000 items)", "BM_FirstGetArchiveInfo/iterations:5", "BM_SevenZipList/iterations:5"},
       {"cached GetArchiveInfo / plain copy of the block", "BM_CachedGetArchiveInfo", "BM_PlainBlockCopy"}});
}
