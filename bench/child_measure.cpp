/*
 * Runs a command two processes deep: RunChild starts this same program again with the measuring
 * switch, and MeasureChild, in that fresh process, forks the command and waits for it. The figures
 * return as one line of text through a pipe, so the printf in MeasureChild and the sscanf in
 * RunChild must keep the same five fields in the same order.
 */
#include "bench/child_measure.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tests/support/archive_maker.h"

namespace bench_support {

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int MeasureChild(int argc, char** argv) {
  if (argc < 6 || ::chdir(argv[2]) != 0) return 127;
  const std::string mode = argv[3];
  const int envCount = std::atoi(argv[4]);
  // At least the program must follow the variables: with argc 8, two variables leave argv[7] as
  // the program, while three give 8 >= 8 and are refused.
  if (envCount < 0 || 5 + envCount >= argc) return 127;
  // putenv keeps the pointer instead of copying; the argv strings last as long as the process, and
  // the command inherits them.
  for (int i = 0; i < envCount; ++i) ::putenv(argv[5 + i]);
  char** command = argv + 5 + envCount;

  int outEnds[2] = {-1, -1};
  if (mode == "first-byte" && ::pipe(outEnds) != 0) return 127;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    int out = null;
    if (mode == "first-byte") {
      out = outEnds[1];
      ::close(outEnds[0]);
    } else if (mode != "null") {
      out = ::open(mode.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(null, 2);
    ::execv(command[0], command);
    ::_exit(127);
  }
  double firstByte = -1;
  if (mode == "first-byte") {
    ::close(outEnds[1]);
    static char buffer[1 << 16];
    for (;;) {
      // Reads on to the end of the output before wait4, since a command blocked on a full pipe
      // would never exit.
      const ssize_t n = ::read(outEnds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      if (firstByte < 0) firstByte = SecondsSince(start);
    }
    ::close(outEnds[0]);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return 127;
  std::printf("%d %ld %.6f %.6f %.6f\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss, firstByte,
              usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6, usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6);
  return 0;
}

ChildRun RunChild(const std::vector<std::string>& argv, const std::string& folder, const std::string& mode,
                  const std::vector<std::string>& env) {
  std::vector<std::string> all = {"/proc/self/exe", kMeasureSwitch, folder, mode, std::to_string(env.size())};
  all.insert(all.end(), env.begin(), env.end());
  all.insert(all.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  // These pointers reach into the strings of all, which must stay unchanged until execv.
  for (const std::string& a : all) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipeEnds[2];
  ChildRun run;
  if (::pipe(pipeEnds) != 0) return run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeEnds[1], 1);
    ::close(pipeEnds[0]);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeEnds[1]);
  char text[160] = {};
  std::size_t got = 0;
  // The last byte stays zero, so sscanf finds a terminated string.
  while (got + 1 < sizeof text) {
    const ssize_t n = ::read(pipeEnds[0], text + got, sizeof text - 1 - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(pipeEnds[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  // A measuring process that gave up early printed nothing, which also ends as -1.
  if (std::sscanf(text, "%d %ld %lf %lf %lf", &run.status, &run.maxRssKiB, &run.firstByteSeconds, &run.userSeconds,
                  &run.systemSeconds) != 5)
    run.status = -1;
  return run;
}

std::string SampleBytes(std::size_t size, unsigned seed) {
  std::string bytes = testing_support::NoiseBytes(size, seed);
  // The first half of each 64-byte block becomes one repeated value, the rest stays noise: bytes
  // 128 to 159 are all 2.
  for (std::size_t i = 0; i < size; i += 64)
    for (std::size_t j = i; j < i + 32 && j < size; ++j) bytes[j] = static_cast<char>(j / 64 % 7);
  return bytes;
}

}  // namespace bench_support
