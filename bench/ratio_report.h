// Runs the registered benchmarks and prints, after Google Benchmark's own
// table, the ratios between named pairs of them, so that every claim is a
// ratio measured in one run on the same files.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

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

// The same with the repetitions of all benchmarks run in random order, so
// that a slow spell of the machine spreads over every figure instead of
// falling on one side of a ratio. A switch given on the command line comes
// later and wins.
std::map<std::string, double> RunInterleavedAndCollectSeconds(int argc, char** argv, Aggregate aggregate);

// The time collected for the benchmark registered as `name` (the runs'
// names carry suffixes after a '/'), or a negative value.
double SecondsOf(const std::map<std::string, double>& seconds, const std::string& name);

// Registers `body` as a benchmark of one iteration a repetition timed by
// itself (manual time, in milliseconds), `repetitions` of them, only their
// aggregates reported: for figures that each take a child process.
void RegisterRepeated(const std::string& name, int repetitions, std::function<void(benchmark::State&)> body);

// The median of `values`; a negative value when there are none.
double Median(std::vector<double> values);

}  // namespace bench_support
