#include "bench/ratio_report.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace bench_support {

namespace {

// Keeps the real time per iteration of every run while printing as usual.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
      std::string name = run.benchmark_name();
      const auto cut = name.find("_mean");
      if (cut != std::string::npos) name = name.substr(0, cut);
      times[name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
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
    if (n == reporter.times.end() || d == reporter.times.end() || d->second <= 0) {
      std::printf("  %-60s n/a\n", r.label.c_str());
      continue;
    }
    std::printf("  %-60s %.3f\n", r.label.c_str(), n->second / d->second);
  }
  return 0;
}

}  // namespace bench_support
