// Runs the registered benchmarks and prints, after Google Benchmark's own
// table, the ratios between named pairs of them, so that every claim is a
// ratio measured in one run on the same files.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench_support {

struct Ratio {
  std::string label;
  std::string numerator;    // benchmark name
  std::string denominator;  // benchmark name
};

// Call from main() after registering benchmarks. Returns the exit status.
int RunAndReportRatios(int argc, char** argv, const std::vector<Ratio>& ratios);

// Which of Google Benchmark's aggregates stands for a benchmark run with
// repetitions; one without repetitions is its one run either way.
enum class Aggregate { Mean, Median };

// Runs the registered benchmarks with Google Benchmark's table, for a program
// that prints its ratios itself: the real time per iteration of each, in
// seconds, keyed by the run's name (an aggregate's without its suffix, e.g.
// "BM_Walk/iterations:1/repeats:5/manual_time").
std::map<std::string, double> RunAndCollectSeconds(int argc, char** argv, Aggregate aggregate);

// The median of figures a program gathered itself; 0 for none.
double Median(std::vector<double> values);

}  // namespace bench_support
