// Compressed tarballs against the engine's own command and tar, on the same
// files in one run: a .tar.xz and a .tar.gz of 200 pictures of 160 KB,
// made with tar, xz and gzip.
// - a host's walk (spi-host walk: the listing, then every item in memory,
//   CRC-checked against the tar's own bytes) vs `7z x -so` of the tarball,
//   the pure decode of its stream;
// - the listing alone (spi-host list, a new process) vs `7z l` of the
//   tarball (which lists the one tar inside) and vs `tar tf`, which reads
//   the whole stream as the listing must;
// - the walk vs the listing alone: what the requests add once the listing
//   has decoded the stream into its unpacked copy;
// - the peak resident memory of the walk vs that of 7z x -so.
// Every figure runs a module copy with a cache folder of its own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/child_measure.h"
#include "bench/ratio_report.h"
#include "bench/walk_output.h"
#include "tests/support/module_folder.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kItems = 200;
constexpr std::size_t kItemBytes = 160 * 1024;

struct Fixture {
  testing_support::TempFolder folder;
  testing_support::ModuleFolder module{""};
  std::map<std::string, std::string> tarballs;  // "xz", "gz" -> file
  Fixture() {
    const std::string src = folder / "src";
    fs::create_directories(src + "/pictures");
    for (int i = 0; i < kItems; ++i) {
      testing_support::WriteFile(src + "/pictures/pic" + std::to_string(1000 + i) + ".png",
                                 bench_support::SampleBytes(kItemBytes, static_cast<unsigned>(i)));
    }
    const std::string tar = folder / "pictures.tar";
    testing_support::RunTool({"/usr/bin/tar", "-cf", tar, "-C", src, "pictures"});
    testing_support::RunTool({"/bin/sh", "-c", "xz -T0 -6 -c < '" + tar + "' > '" + (folder / "pictures.tar.xz") + "'"});
    testing_support::RunTool({"/bin/sh", "-c", "gzip -6 -c < '" + tar + "' > '" + (folder / "pictures.tar.gz") + "'"});
    fs::remove_all(src);
    fs::remove(tar);
    tarballs = {{"xz", folder / "pictures.tar.xz"}, {"gz", folder / "pictures.tar.gz"}};
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

std::map<std::string, long> peakRss;

void RunCommand(benchmark::State& state, const std::string& key, const std::vector<std::string>& argv,
                const std::vector<std::string>& env = {}) {
  testing_support::TempFolder out;
  for (auto _ : state) {
    const bench_support::ChildRun run = bench_support::RunChild(argv, out.path(), "null", env);
    if (run.status != 0) state.SkipWithError((key + " failed").c_str());
    peakRss[key] = run.maxRssKiB;
  }
}

// A walk by spi-host of the tarball, checked: every item came and matched.
void RunWalk(benchmark::State& state, const std::string& key, const std::string& archive) {
  const testing_support::ModuleFolder& module = Shared().module;
  testing_support::TempFolder out;
  const std::string output = out / "walk.txt";
  const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + module.folder() / "config"};
  for (auto _ : state) {
    const bench_support::ChildRun run =
        bench_support::RunChild(module.HostArgv("walk", {archive}), out.path(), output, env);
    state.PauseTiming();
    const std::vector<bench_support::WalkRound> rounds = bench_support::ParseWalk(testing_support::ReadFile(output));
    if (run.status != 0 || rounds.size() != 1 || rounds[0].items != kItems) {
      state.SkipWithError((key + " failed").c_str());
      state.ResumeTiming();
      break;
    }
    peakRss[key] = run.maxRssKiB;
    state.ResumeTiming();
  }
}

void RegisterFor(const std::string& kind) {
  const auto tarball = [kind] { return Shared().tarballs.at(kind); };
  const auto& module = Shared().module;
  const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + module.folder() / "config"};
  benchmark::RegisterBenchmark(("BM_PureDecode_" + kind).c_str(), [=](benchmark::State& state) {
    RunCommand(state, "7z x -so " + kind, {"/usr/bin/7z", "x", "-so", "-bd", tarball()});
  })->Unit(benchmark::kMillisecond)->Iterations(5);
  benchmark::RegisterBenchmark(("BM_SevenZipList_" + kind).c_str(), [=](benchmark::State& state) {
    RunCommand(state, "7z l " + kind, {"/usr/bin/7z", "l", "-bd", tarball()});
  })->Unit(benchmark::kMillisecond)->Iterations(5);
  benchmark::RegisterBenchmark(("BM_TarList_" + kind).c_str(), [=](benchmark::State& state) {
    RunCommand(state, "tar tf " + kind, {"/usr/bin/tar", "-tf", tarball()});
  })->Unit(benchmark::kMillisecond)->Iterations(5);
  benchmark::RegisterBenchmark(("BM_List_" + kind).c_str(), [=, &module](benchmark::State& state) {
    RunCommand(state, "list " + kind, module.HostArgv("list", {tarball()}), env);
  })->Unit(benchmark::kMillisecond)->Iterations(5);
  benchmark::RegisterBenchmark(("BM_Walk_" + kind).c_str(), [=](benchmark::State& state) {
    RunWalk(state, "walk " + kind, tarball());
  })->Unit(benchmark::kMillisecond)->Iterations(5);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == bench_support::kMeasureSwitch) return bench_support::MeasureChild(argc, argv);
  Shared();
  std::vector<bench_support::Ratio> ratios;
  for (const std::string kind : {"xz", "gz"}) {
    RegisterFor(kind);
    const std::string n = "/iterations:5";
    ratios.push_back({"walk of the ." + std::string("tar.") + kind + " / 7z x -so of it (target <= 1.2)",
                      "BM_Walk_" + kind + n, "BM_PureDecode_" + kind + n});
    ratios.push_back({"listing of the .tar." + kind + " / 7z l of it (the one tar inside)", "BM_List_" + kind + n,
                      "BM_SevenZipList_" + kind + n});
    ratios.push_back({"listing of the .tar." + kind + " / tar tf of it", "BM_List_" + kind + n,
                      "BM_TarList_" + kind + n});
    ratios.push_back({"listing of the .tar." + kind + " / 7z x -so of it", "BM_List_" + kind + n,
                      "BM_PureDecode_" + kind + n});
    ratios.push_back({"walk / listing alone, .tar." + kind + " (what the requests add)", "BM_Walk_" + kind + n,
                      "BM_List_" + kind + n});
  }
  const int status = bench_support::RunAndReportRatios(argc, argv, ratios);
  std::printf("\npeak resident memory of the child (same run, same file):\n");
  for (const std::string kind : {"xz", "gz"}) {
    const long walk = peakRss["walk " + kind], decode = peakRss["7z x -so " + kind];
    std::printf("  walk / 7z x -so, .tar.%s: %ld KiB / %ld KiB = %.2f\n", kind.c_str(), walk, decode,
                decode > 0 ? static_cast<double>(walk) / static_cast<double>(decode) : 0.0);
  }
  return status;
}
