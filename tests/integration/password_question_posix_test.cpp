// The password question on a terminal, as a user meets it: spi-host runs on a
// new pseudo-terminal, which becomes its controlling terminal, and the test
// types the answers on the other side. Every run is a new process, so nothing
// is remembered from an earlier test. Without a terminal the question cannot
// be asked and the archive is skipped.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/archive_maker.h"
#include "tests/support/module_folder.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

using namespace testing_support;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(20);

constexpr char kOpenMenu[] = "[o] OK  [a] Skip Archive: ";
constexpr char kItemMenu[] = "[o] OK  [s] Skip  [a] Skip Archive: ";
constexpr char kRetryWording[] = "Extract error, maybe caused by wrong password,\nretype password:";

// A program on its own pseudo-terminal; everything it writes there is kept.
class TerminalSession {
 public:
  explicit TerminalSession(const std::vector<std::string>& argv) {
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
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

class PasswordQuestion : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeArchive(headers_, tmp_.path(), {{"one.txt", "first secret"}, {"two.txt", "second secret"}},
                {"-pRight", "-mhe=on"});
    MakeArchive(data_, tmp_.path(), {{"one.txt", "first secret"}}, {"-pRight"});
  }

  std::vector<std::string> List(const std::string& archive) {
    return {TAVU_SPI_HOST_PATH, "list", TAVU_PLUGIN_PATH, archive};
  }

  TempFolder tmp_;
  const std::string headers_ = tmp_ / "headers.7z";
  const std::string data_ = tmp_ / "data.7z";
};

TEST_F(PasswordQuestion, EncryptedHeadersAskAtOpenAndTheRightPasswordLists) {
  TerminalSession session(List(headers_));
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.WaitFor("tavu_s.spi password\nInput password:\n"));
  ASSERT_TRUE(session.WaitFor(kOpenMenu)) << session.transcript();
  session.Type("o");
  ASSERT_TRUE(session.WaitFor("Password: "));
  session.Type("Right");
  EXPECT_EQ(session.Finish(), 0) << session.transcript();
  EXPECT_NE(session.transcript().find("# 2 items"), std::string::npos) << session.transcript();
  EXPECT_EQ(session.transcript().find("Right"), std::string::npos) << "the password was echoed";
  EXPECT_EQ(session.Count("Input password:"), 1);
}

// A quick typist answers the menu and the password in one go: the password
// arrives before its prompt and must be read, not flushed away.
TEST_F(PasswordQuestion, PasswordTypedAheadOfItsPromptIsRead) {
  TerminalSession session(List(headers_));
  ASSERT_TRUE(session.WaitFor(kOpenMenu));
  session.Type("o\nRight");
  EXPECT_EQ(session.Finish(), 0) << session.transcript();
  EXPECT_NE(session.transcript().find("# 2 items"), std::string::npos) << session.transcript();
}

TEST_F(PasswordQuestion, WrongPasswordAsksAgainWithTheRetryWording) {
  TerminalSession session(List(headers_));
  ASSERT_TRUE(session.WaitFor(kOpenMenu));
  session.Type("o");
  ASSERT_TRUE(session.WaitFor("Password: "));
  session.Type("Wrong");
  ASSERT_TRUE(session.WaitFor(kRetryWording)) << session.transcript();
  ASSERT_TRUE(session.WaitFor(kOpenMenu));
  session.Type("s");  // not offered while opening: asked again
  ASSERT_TRUE(session.WaitFor(kOpenMenu)) << session.transcript();
  session.Type("o");
  ASSERT_TRUE(session.WaitFor("Password: "));
  session.Type("Right");
  EXPECT_EQ(session.Finish(), 0) << session.transcript();
  EXPECT_NE(session.transcript().find("# 2 items"), std::string::npos) << session.transcript();
}

TEST_F(PasswordQuestion, SkipArchiveFailsWithTheReadErrorCode) {
  TerminalSession session(List(headers_));
  ASSERT_TRUE(session.WaitFor(kOpenMenu));
  session.Type("a");
  EXPECT_EQ(session.Finish(), 1) << session.transcript();
  EXPECT_NE(session.transcript().find("GetArchiveInfo failed: 6"), std::string::npos) << session.transcript();
  EXPECT_EQ(session.Count("Input password:"), 1);
}

TEST_F(PasswordQuestion, EncryptedItemAsksAtExtractionWithSkipOffered) {
  const std::string out = tmp_ / "out";
  MakeFolders(out);
  TerminalSession session({TAVU_SPI_HOST_PATH, "get", TAVU_PLUGIN_PATH, data_, "0", out});
  ASSERT_TRUE(session.WaitFor(kItemMenu)) << session.transcript();
  session.Type("o");
  ASSERT_TRUE(session.WaitFor("Password: "));
  session.Type("Right");
  EXPECT_EQ(session.Finish(), 0) << session.transcript();
  EXPECT_EQ(ReadFile(out + "/one.txt"), "first secret");
}

// A solid archive's items come through the background extractor, which asks
// for the password itself. A wrong one is asked for again at once, and no
// byte decoded with it is kept: every item comes out whole.
TEST_F(PasswordQuestion, WrongPasswordOnTheSolidRouteIsAskedAgain) {
  const std::string solid = tmp_ / "solid.7z";
  MakeArchive(solid, tmp_ / "src", {{"a.txt", std::string(5000, 'a')}, {"b.txt", std::string(6000, 'b')},
                                   {"c.txt", std::string(7000, 'c')}},
              {"-pRight", "-ms=on"});
  ModuleFolder module("memory=0\n");
  std::vector<std::string> argv = {"/usr/bin/env", "XDG_CONFIG_HOME=" + (module.folder() / "config")};
  for (const std::string& a : module.HostArgv("walk", {solid})) argv.push_back(a);
  TerminalSession session(argv);
  ASSERT_TRUE(session.WaitFor(kItemMenu)) << session.transcript();
  session.Type("o");
  ASSERT_TRUE(session.WaitFor("Password: "));
  session.Type("Wrong");
  ASSERT_TRUE(session.WaitFor(kRetryWording)) << session.transcript();
  ASSERT_TRUE(session.WaitFor(kItemMenu));
  session.Type("o");
  ASSERT_TRUE(session.WaitFor("Password: "));
  session.Type("Right");
  EXPECT_EQ(session.Finish(), 0) << session.transcript();
  EXPECT_NE(session.transcript().find("crc ok 3, mismatched 0, unchecked 0, failed 0"), std::string::npos)
      << session.transcript();
  EXPECT_EQ(session.Count("Input password:"), 1);
  EXPECT_EQ(module.CacheFiles().size(), 3u);
}

TEST(PasswordQuestionWithoutTerminal, SkipsTheArchiveWithoutWaiting) {
  TempFolder tmp;
  const std::string archive = tmp / "headers.7z";
  MakeArchive(archive, tmp.path(), {{"one.txt", "first secret"}}, {"-pRight", "-mhe=on"});
  const auto start = Clock::now();
  const ToolResult r = RunTool({TAVU_SPI_HOST_PATH, "list", TAVU_PLUGIN_PATH, archive});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("GetArchiveInfo failed: 6"), std::string::npos) << r.err;
  EXPECT_LT(Clock::now() - start, kPatience);
}

}  // namespace
