// A program run on a pseudo-terminal of its own, which becomes its
// controlling terminal, with the test typing on the other side and keeping
// everything the program writes there. Header only: the Linux suites that
// drive terminal questions include it.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

class TerminalSession {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kPatience{20};

  // `extraEnv` holds NAME=VALUE texts put in the program's environment.
  explicit TerminalSession(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {}) {
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      for (const std::string& e : extraEnv) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~TerminalSession() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  bool started() const { return pid_ > 0 && master_ >= 0; }

  // Reads until `text` appears after what earlier waits consumed; false when
  // the program ends or stays silent too long first.
  bool WaitFor(const std::string& text) {
    const auto deadline = Clock::now() + kPatience;
    while (true) {
      const auto at = transcript_.find(text, consumed_);
      if (at != std::string::npos) {
        consumed_ = at + text.size();
        return true;
      }
      if (Clock::now() >= deadline || !ReadSome(deadline)) return false;
    }
  }

  void Type(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Reads to the end and returns the exit status; -1 when the program had to
  // be killed because it did not end in time.
  int Finish() {
    const auto deadline = Clock::now() + kPatience;
    while (ReadSome(deadline)) {
    }
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() >= deadline) return -1;
      ::usleep(10000);
    }
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& transcript() const { return transcript_; }
  // Occurrences of `text` in everything the program wrote.
  int Count(const std::string& text) const {
    int n = 0;
    for (auto at = transcript_.find(text); at != std::string::npos; at = transcript_.find(text, at + 1)) ++n;
    return n;
  }

 private:
  // False at the end of output or at the deadline.
  bool ReadSome(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);  // EIO once the program has closed its side
    if (n <= 0) return false;
    // The terminal turns every line end into CR LF.
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] != '\r') transcript_ += buffer[i];
    }
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string transcript_;
  std::size_t consumed_ = 0;
};

}  // namespace testing_support
