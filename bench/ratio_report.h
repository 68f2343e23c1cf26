// Runs the registered benchmarks and prints, after Google Benchmark's own
// table, the ratios between named pairs of them, so that every claim is a
// ratio measured in one run on the same files.
#pragma once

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

}  // namespace bench_support
