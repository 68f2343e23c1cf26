/*
 * Takes running totals of processor time from /proc/stat and getrusage, and subtracts two such
 * readings to find what other programs used in between.
 */
#include "bench/machine_load.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

namespace bench_support {

MachineTimes MachineTimesNow() {
  MachineTimes t;
  std::ifstream in("/proc/stat");
  std::string cpu;
  double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  in >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
  // The fields are clock ticks summed over all processors, so 250 ticks at 100 per second add 2.5
  // s.
  t.busy = (user + nice + system + irq + softirq + steal) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  // RUSAGE_CHILDREN counts only children that have ended and been waited for; the time of one
  // still running falls to the other programs.
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    ::getrusage(who, &usage);
    t.ours += usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  }
  return t;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void PrintMachineLoad(const MachineTimes& start, const MachineTimes& end, const std::string& loadAtStart) {
  const double wall = std::chrono::duration<double>(end.at - start.at).count();
  // If busy grows by 50 s and ours by 30 s in 10 s of wall time, others is 20 s, printed as 2.00
  // processors.
  const double others = (end.busy - start.busy) - (end.ours - start.ours);
  std::printf("\n  machine: %u processors; load average at the start %s, at the end %s;\n"
              "  processor time used by other programs during the run: %.1f s in %.1f s (%.2f processors busy)\n",
              std::thread::hardware_concurrency(), loadAtStart.c_str(), LoadAverage().c_str(), others, wall,
              wall > 0 ? others / wall : 0.0);
}

}  // namespace bench_support
