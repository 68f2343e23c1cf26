/*
 * Runs the registered benchmarks through console reporters that also store times by benchmark
 * name, then prints quotients of those times or returns them in seconds. Benchmarks have to be
 * registered before a run function is called, since it initializes the library, runs what is
 * registered and shuts the library down. SecondsOf then looks a result up by the name it was
 * registered under.
 */
#include "bench/ratio_report.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

namespace bench_support {

namespace {

// Keeps the real time per iteration of every run while printing as usual.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Single repetitions pass too, but the mean is reported after them and overwrites their
      // entry, as the cut below gives it the same key.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
      std::string name = run.benchmark_name();
      const auto cut = name.find("_mean");
      if (cut != std::string::npos) name = name.substr(0, cut);
      // The value is in the benchmark's own time unit, so a ratio holds only between benchmarks of
      // the same unit.
      times[name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

// Keeps, in seconds, the real time per iteration of every run with no
// aggregate, and of the aggregates only the chosen one, under the run's name.
class SecondsReporter : public benchmark::ConsoleReporter {
 public:
  explicit SecondsReporter(std::string aggregate) : aggregate_(std::move(aggregate)) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != aggregate_) continue;
      std::string name = run.benchmark_name();
      // An aggregate's name ends in an underscore and the aggregate, so "sort/8_median" loses 6 +
      // 1 characters and becomes "sort/8".
      if (run.run_type == Run::RT_Aggregate) name = name.substr(0, name.size() - aggregate_.size() - 1);
      // The multiplier is units per second: 250 ms / 1000 gives 0.25.
      seconds[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;

 private:
  const std::string aggregate_;
};

}  // namespace

int RunAndReportRatios(int argc, char** argv, const std::vector<Ratio>& ratios) {
  benchmark::Initialize(&argc, argv);
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nratios (same run, same files):\n");
  for (const Ratio& r : ratios) {
    const auto n = reporter.times.find(r.numerator), d = reporter.times.find(r.denominator);
    // A benchmark that did not run, for instance because a filter left it out, gives n/a, as does
    // a zero denominator.
    if (n == reporter.times.end() || d == reporter.times.end() || d->second <= 0) {
      std::printf("  %-60s n/a\n", r.label.c_str());
      continue;
    }
    std::printf("  %-60s %.3f\n", r.label.c_str(), n->second / d->second);
  }
  return 0;
}

std::map<std::string, double> RunAndCollectSeconds(int argc, char** argv, Aggregate aggregate) {
  benchmark::Initialize(&argc, argv);
  SecondsReporter reporter(aggregate == Aggregate::Median ? "median" : "mean");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.seconds;
}

std::map<std::string, double> RunInterleavedAndCollectSeconds(int argc, char** argv, Aggregate aggregate) {
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  // Placed ahead of the caller's flags, so that the same flag given by the caller is parsed later
  // and wins.
  args.insert(args.begin() + (argc > 0 ? 1 : 0), interleave);
  return RunAndCollectSeconds(static_cast<int>(args.size()), args.data(), aggregate);
}

double SecondsOf(const std::map<std::string, double>& seconds, const std::string& name) {
  // The slash keeps "read" from matching "read_all/...", while the suffixes RegisterRepeated
  // causes, such as "/iterations:1", still match. The first key in map order wins; -1 means none.
  for (const auto& [key, value] : seconds)
    if (key.rfind(name + "/", 0) == 0) return value;
  return -1;
}

// Each repetition is one iteration, hence one sample. Time is manual, so the body has to call
// SetIterationTime itself.
void RegisterRepeated(const std::string& name, int repetitions, std::function<void(benchmark::State&)> body) {
  benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) { body(state); })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(repetitions)
      ->ReportAggregatesOnly(true)
      ->UseManualTime();
}

// Sorts its own copy. {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5, and an empty list gives -1.
double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace bench_support
