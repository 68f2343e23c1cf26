// The password question on a terminal, as a user meets it: spi-host runs on a
// new pseudo-terminal, which becomes its controlling terminal, and the test
// types the answers on the other side. Every run is a new process, so nothing
// is remembered from an earlier test. Without a terminal the question cannot
// be asked and the archive is skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/archive_maker.h"
#include "tests/support/module_folder.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tests/support/terminal_session.h"

using namespace testing_support;

namespace {

using Clock = TerminalSession::Clock;
constexpr auto kPatience = TerminalSession::kPatience;

constexpr char kOpenMenu[] = "[o] OK  [a] Skip Archive: ";
constexpr char kItemMenu[] = "[o] OK  [s] Skip  [a] Skip Archive: ";
constexpr char kRetryWording[] = "Extract error, maybe caused by wrong password,\nretype password:";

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
  TerminalSession session(module.HostArgv("walk", {solid}), {"XDG_CONFIG_HOME=" + (module.folder() / "config")});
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
