// What `spi-host walk` prints, read back by the benchmarks that run it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bench_support {

// One round of a walk: its items, its own time, the time to its first item
// and the items whose CRC matched (-1 or 0 where the line is missing).
struct WalkRound {
  std::size_t items = 0;
  double seconds = -1;
  double firstItemSeconds = -1;
  std::size_t crcOk = 0;
  std::vector<double> firstItems;  // when each of the first ten items came
};

std::vector<WalkRound> ParseWalk(const std::string& text);

}  // namespace bench_support
