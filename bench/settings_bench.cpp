// The plug-in information and the support test through the module's
// exports, with the extension table of every engine format: GetPluginInfo
// for every index, IsSupported for 10,000 names, and how much slower a
// reader gets while new threads keep entering the module (each one re-reads
// the settings file and publishes the result).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio_report.h"
#include "tests/support/temp_folder.h"
#include "tools/plugin_api.h"

namespace {

constexpr int kNames = 10000;

struct Fixture {
  testing_support::TempFolder folder;
  host::Plugin plugin;
  int textCount = 0;
  std::vector<std::string> names;

  Fixture() {
    // The module reads its settings from a folder of our own, with some
    // extensions switched off and a user set, as a user's file would have.
    testing_support::MakeFolders(folder / "config/tavu");
    testing_support::WriteFile(folder / "config/tavu/tavu_s.spi.ini",
                               "[tavu_s]\nuser_extensions=bin;img;mdf;nrg;cue\nzip=0\nrar=1\ntar=0\n"
                               "memory=100\nfolder=/tmp/\ntopmost=false\n");
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    plugin.Load(TAVU_PLUGIN_PATH);
    char buffer[4096];
    while (plugin.getPluginInfo(textCount, buffer, sizeof buffer) > 0) ++textCount;
    const char* const extensions[] = {"zip", "7z", "rar", "TAR", "gz", "bin", "txt", "jpg", "iso", "cab"};
    for (int i = 0; i < kNames; ++i) {
      names.push_back("C:\\pictures\\folder" + std::to_string(i % 37) + "\\file" + std::to_string(i) + "." +
                      extensions[i % 10]);
    }
  }
};

Fixture& Shared() {
  static auto* fixture = new Fixture;
  return *fixture;
}

// One call per index, round the whole list.
void BM_GetPluginInfoEveryIndex(benchmark::State& state) {
  Fixture& f = Shared();
  char buffer[4096];
  std::int64_t calls = 0;
  for (auto _ : state) {
    for (int index = 0; index < f.textCount; ++index) {
      benchmark::DoNotOptimize(f.plugin.getPluginInfo(index, buffer, sizeof buffer));
    }
    calls += f.textCount;
  }
  state.SetItemsProcessed(calls);
  state.counters["texts"] = f.textCount;
  state.counters["per_call"] =
      benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                         benchmark::Counter::kIs1000);
}
BENCHMARK(BM_GetPluginInfoEveryIndex)->Unit(benchmark::kMicrosecond);

void RunNames(benchmark::State& state, Fixture& f) {
  std::int64_t calls = 0;
  for (auto _ : state) {
    int yes = 0;
    for (const std::string& name : f.names) yes += f.plugin.isSupported(name.c_str(), 0);
    benchmark::DoNotOptimize(yes);
    calls += kNames;
  }
  state.SetItemsProcessed(calls);
  state.counters["per_call"] =
      benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                         benchmark::Counter::kIs1000);
}

void BM_IsSupported10000Names(benchmark::State& state) { RunNames(state, Shared()); }
BENCHMARK(BM_IsSupported10000Names)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same reader while another thread keeps starting threads that enter the
// module, so that the settings are re-read and republished all the time.
void BM_IsSupported10000NamesWhileThreadsAttach(benchmark::State& state) {
  Fixture& f = Shared();
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> attaches{0};
  std::thread starter([&] {
    while (!stop.load()) {
      std::thread newcomer([&] { f.plugin.isSupported("a.zip", 0); });
      newcomer.join();
      ++attaches;
    }
  });
  RunNames(state, f);
  stop = true;
  starter.join();
  state.counters["rereads"] = static_cast<double>(attaches.load());
  state.counters["rereads_per_s"] = benchmark::Counter(static_cast<double>(attaches.load()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IsSupported10000NamesWhileThreadsAttach)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench_support::RunAndReportRatios(
      argc, argv,
      {{"IsSupported reader slowdown while threads attach and re-read the settings",
        "BM_IsSupported10000NamesWhileThreadsAttach/real_time", "BM_IsSupported10000Names/real_time"}});
}
