// The progress line on the controlling terminal. Each case runs in a child
// process of its own session, so that the terminal is a pseudo-terminal the
// test reads (or none at all), never the one the tests were started from.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/extraction_progress.h"

namespace {

// Where the child stands to its terminal.
enum class Seat { Foreground, Background, NoTerminal };

// What a child saw and wrote.
struct ChildRun {
  std::string terminal;  // what reached the pseudo-terminal
  std::string output;    // what reached standard output and error
  int status = -1;       // the child's wait status
};

// Bytes written to the terminal between the updates and the end, so that
// the test can tell the line left by the updates from the clearing.
constexpr char kMarker = '|';

// The visible line after `bytes` on a terminal that starts with `line`.
std::string Screen(const std::string& bytes, std::string line = {}) {
  std::size_t column = 0;
  for (const char c : bytes) {
    if (c == '\r') {
      column = 0;
      continue;
    }
    if (column >= line.size()) line.resize(column + 1, ' ');
    line[column++] = c;
  }
  return line;
}

std::string Trimmed(std::string line) {
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

void Drain(int fd, std::string* into) {
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    into->append(buffer, static_cast<std::size_t>(n));
  }
}

// In the child: shows items 10 and 9 of 10, then ends the progress. Exit
// status 0 when no update asked to cancel.
[[noreturn]] void ShowProgress(int terminal) {
  bool cancelled = false;
  {
    platform::ExtractionProgress progress;
    cancelled |= progress.Update(10, 10);
    cancelled |= progress.Update(9, 10);
    if (terminal >= 0 && ::write(terminal, &kMarker, 1) != 1) ::_exit(3);
  }
  ::_exit(cancelled ? 2 : 0);
}

[[noreturn]] void Child(Seat seat, const char* terminalName, int outputPipe) {
  ::dup2(outputPipe, STDOUT_FILENO);
  ::dup2(outputPipe, STDERR_FILENO);
  if (::setsid() < 0) ::_exit(4);
  if (seat == Seat::NoTerminal) ShowProgress(-1);
  // The first terminal a session leader opens becomes its controlling one.
  const int terminal = ::open(terminalName, O_RDWR);
  if (terminal < 0) ::_exit(5);
  termios settings{};
  ::tcgetattr(terminal, &settings);
  ::cfmakeraw(&settings);
  // A background write stops the writer (SIGTTOU) rather than pass.
  settings.c_lflag |= TOSTOP;
  ::tcsetattr(terminal, TCSANOW, &settings);
  if (seat == Seat::Foreground) ShowProgress(terminal);
  const pid_t job = ::fork();
  if (job == 0) {
    ::setpgid(0, 0);
    ShowProgress(-1);
  }
  int status = 0;
  if (job < 0 || ::waitpid(job, &status, WUNTRACED) != job) ::_exit(6);
  if (WIFSTOPPED(status)) {
    ::kill(job, SIGKILL);
    ::_exit(7);
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 8);
}

ChildRun RunChild(Seat seat) {
  ChildRun run;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(master, 0);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return run;
  const std::string terminalName = ::ptsname(master);
  int output[2];
  EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) Child(seat, terminalName.c_str(), output[1]);
  ::close(output[1]);
  // Read while the child runs: once its side is closed, a pseudo-terminal
  // may drop what it still holds.
  for (bool open = true; open;) {
    pollfd watched[2] = {{master, POLLIN, 0}, {output[0], POLLIN, 0}};
    ::poll(watched, 2, 100);
    if ((watched[0].revents & POLLIN) != 0) {
      char buffer[4096];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) run.terminal.append(buffer, static_cast<std::size_t>(n));
    }
    if ((watched[1].revents & (POLLIN | POLLHUP)) != 0) {
      char buffer[4096];
      const ssize_t n = ::read(output[0], buffer, sizeof buffer);
      if (n > 0) {
        run.output.append(buffer, static_cast<std::size_t>(n));
      } else {
        open = false;  // every copy of the pipe's end is gone: the child has ended
      }
    }
  }
  ::waitpid(child, &run.status, 0);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  Drain(master, &run.terminal);
  ::close(output[0]);
  ::close(master);
  return run;
}

TEST(ExtractionProgressPosix, LineOnTheForegroundTerminalIsRewrittenThenCleared) {
  const ChildRun run = RunChild(Seat::Foreground);
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "status " << run.status;
  EXPECT_EQ(run.output, "");
  const std::size_t marker = run.terminal.find(kMarker);
  ASSERT_NE(marker, std::string::npos) << run.terminal;
  const std::string shown = Screen(run.terminal.substr(0, marker));
  // The shorter second line leaves nothing of the first behind.
  EXPECT_EQ(Trimmed(shown), "tavu_s.spi: extracting 9 / 10");
  EXPECT_EQ(Trimmed(Screen(run.terminal.substr(marker + 1), shown)), "") << "the line was not cleared";
}

TEST(ExtractionProgressPosix, NothingIsWrittenWithoutTheForegroundTerminal) {
  for (const Seat seat : {Seat::Background, Seat::NoTerminal}) {
    SCOPED_TRACE(seat == Seat::Background ? "a background job" : "no terminal");
    const ChildRun run = RunChild(seat);
    // Exit 7: the background job was stopped for writing to the terminal.
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "status " << run.status;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.terminal, "");
  }
}

}  // namespace
