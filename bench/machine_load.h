// How busy the machine was while a benchmark ran: the processor time of the
// whole machine and of this program's children, so that what others used
// during the run shows beside the figures.
#pragma once

#include <chrono>
#include <string>

namespace bench_support {

struct MachineTimes {
  double busy = 0;  // seconds of every processor, idle and waiting left out
  double ours = 0;  // this program and its children
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
};

MachineTimes MachineTimesNow();

// The three load averages of /proc/loadavg, as one text.
std::string LoadAverage();

// "N processors; load average at the start A, at the end B; processor time
// used by other programs during the run: ..." over two readings.
void PrintMachineLoad(const MachineTimes& start, const MachineTimes& end, const std::string& loadAtStart);

}  // namespace bench_support
