/*
 * Turns a walk's printed text into rounds: a "walked" line opens a round, and the other known
 * lines fill in the latest one. Lines that match nothing, or that come before the first round, are
 * skipped.
 */
#include "bench/walk_output.h"

#include <cstdio>
#include <sstream>

namespace bench_support {

std::vector<WalkRound> ParseWalk(const std::string& text) {
  std::vector<WalkRound> rounds;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t items = 0;
    unsigned long long bytes = 0;
    double seconds = 0;
    // All three conversions must succeed; bytes is read only to get to the seconds.
    if (std::sscanf(line.c_str(), "walked %zu items, %llu bytes in %lf s", &items, &bytes, &seconds) == 3) {
      rounds.push_back({});
      rounds.back().items = items;
      rounds.back().seconds = seconds;
    } else if (!rounds.empty() && std::sscanf(line.c_str(), "first item after %lf s", &seconds) == 1) {
      rounds.back().firstItemSeconds = seconds;
    } else if (!rounds.empty() && line.rfind("first items after (s):", 0) == 0) {
      std::istringstream times(line.substr(line.find(':') + 1));
      for (double at = 0; times >> at;) rounds.back().firstItems.push_back(at);
    } else if (!rounds.empty() && std::sscanf(line.c_str(), "crc ok %zu", &items) == 1) {
      rounds.back().crcOk = items;
    }
  }
  return rounds;
}

}  // namespace bench_support
