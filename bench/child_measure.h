// Commands measured as children of a small measuring process, so that a
// command's peak resident size and processor time are its own and not the
// benchmark's, and the sample bytes the benchmarks pack into archives.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bench_support {

// The switch with which a benchmark program becomes the measuring process;
// its main() hands such a call to MeasureChild first thing.
inline constexpr char kMeasureSwitch[] = "--measure-child";

//   --measure-child FOLDER MODE ENV_COUNT [NAME=VALUE...] PROGRAM [ARG...]
// runs PROGRAM in FOLDER with its standard output where MODE says: "null"
// (/dev/null), "first-byte" (read through a pipe and dropped; the time to its
// first byte is reported), or a file path. Prints "STATUS MAXRSS_KIB
// FIRST_BYTE_SECONDS USER_SECONDS SYSTEM_SECONDS".
int MeasureChild(int argc, char** argv);

struct ChildRun {
  int status = -1;  // exit status; -1 when it did not exit normally
  long maxRssKiB = 0;
  double firstByteSeconds = -1;
  // Processor time of the child, every thread of it (wait4).
  double userSeconds = 0, systemSeconds = 0;
  double cpuSeconds() const { return userSeconds + systemSeconds; }
};

// `argv` run and measured through a fresh measuring copy of this program.
ChildRun RunChild(const std::vector<std::string>& argv, const std::string& folder, const std::string& mode = "null",
                  const std::vector<std::string>& env = {});

// Partly compressible bytes, like pictures that LZMA can still shrink a bit.
std::string SampleBytes(std::size_t size, unsigned seed);

}  // namespace bench_support
