// The plug-in's settings and about box on Linux, as a user meets them:
// spi-host config runs the ConfigurationDlg export on a pseudo-terminal of
// its own, the test types the answers, and then looks at the INI file and at
// what the module makes of it. The module is a copy in a folder of the
// test's own, with its per-user file under a configuration folder of the
// test's own. Without a terminal nothing may wait or be written.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tests/support/terminal_session.h"

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

class ConfigurationTerminal : public testing::Test {
 protected:
  void SetUp() override {
    MakeFolders(folder_ / "module");
    MakeFolders(folder_ / "config");
    MakeFolders(folder_ / "tmp");
    fs::copy_file(TAVU_PLUGIN_PATH, module());
  }

  std::string module() const { return folder_ / "module/tavu_s.spi"; }
  std::string perUserFolder() const { return folder_ / "config/tavu"; }
  std::string perUser() const { return perUserFolder() + "/tavu_s.spi.ini"; }
  // The module's default cache folder is the test's too.
  std::vector<std::string> Env() const {
    return {"XDG_CONFIG_HOME=" + (folder_ / "config"), "TMPDIR=" + (folder_ / "tmp"), "XDG_CACHE_HOME=" + (folder_ / "xdg")};
  }
  std::vector<std::string> Config(const std::string& mode) const {
    std::vector<std::string> argv = {TAVU_SPI_HOST_PATH, "config", module()};
    if (!mode.empty()) argv.push_back(mode);
    return argv;
  }

  // The number of the line that shows `extension` in the form's listing.
  static std::string LineNumber(const std::string& transcript, const std::string& extension) {
    std::smatch match;
    const std::regex line("\\[[x ]\\] +([0-9]+) \\*\\." + extension + " ");
    return std::regex_search(transcript, match, line) ? match[1].str() : "<none>";
  }

  std::string Key(const char* key) const {
    char buffer[4096];
    platform::ReadProfileString("tavu_s", key, "<none>", buffer, sizeof buffer, perUser());
    return buffer;
  }

  TempFolder folder_;
};

TEST_F(ConfigurationTerminal, ToggledLineAndTypedExtensionAreSavedOnOk) {
  TerminalSession session(Config(""), Env());
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.WaitFor("config> ")) << session.transcript();
  EXPECT_NE(session.transcript().find("tavu_s.spi config\nDLL defined:\n"), std::string::npos);
  EXPECT_NE(session.transcript().find("[x] Per-user configuration (ini in AppData)"), std::string::npos);
  const std::string zip = LineNumber(session.transcript(), "zip");
  ASSERT_NE(zip, "<none>") << session.transcript();
  session.Type(zip);
  ASSERT_TRUE(session.WaitFor("[ ]" + std::string(4 - std::min<std::size_t>(4, zip.size()), ' ') + zip + " *.zip"))
      << session.transcript();
  ASSERT_TRUE(session.WaitFor("config> "));
  session.Type("u");
  ASSERT_TRUE(session.WaitFor("User defined [bin;img;mdf] (Enter keeps it): ")) << session.transcript();
  session.Type("bin;nrg");
  ASSERT_TRUE(session.WaitFor("config> "));
  session.Type("o");
  EXPECT_EQ(session.Finish(), 0) << session.transcript();
  EXPECT_NE(session.transcript().find("\n0\n"), std::string::npos) << session.transcript();

  EXPECT_EQ(Key("zip"), "0");
  EXPECT_EQ(Key("7z"), "1");
  EXPECT_EQ(Key("user_extensions"), "bin;nrg");
  EXPECT_EQ(Key("topmost"), "false");
  // What the next host sees.
  const ToolResult info = RunTool({TAVU_SPI_HOST_PATH, "info", module(), "a.zip", "a.nrg", "a.7z"}, Env());
  EXPECT_NE(info.out.find("supported\tno\ta.zip"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("supported\tyes\ta.nrg"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("supported\tyes\ta.7z"), std::string::npos) << info.out;
}

// The solid-cache form's OK saves at once, with its question about the new
// folder asked on the same terminal; Cancel in the configuration form then
// takes nothing back.
TEST_F(ConfigurationTerminal, SolidFormCreatesTheFolderAndSavesEvenIfTheFormIsCancelled) {
  const std::string moved = folder_ / "cache/deeper";
  MakeFolders(perUserFolder());  // made by an earlier OK of the configuration form
  TerminalSession session(Config("2"), Env());
  ASSERT_TRUE(session.WaitFor("config> ")) << session.transcript();
  session.Type("s");
  ASSERT_TRUE(session.WaitFor("  7 Cache folder:    " + (folder_ / "xdg/tavu_s") + "/\n")) << session.transcript();
  ASSERT_TRUE(session.WaitFor("solid> "));
  session.Type("7");
  ASSERT_TRUE(session.WaitFor("(Enter keeps it): "));
  session.Type(moved);
  ASSERT_TRUE(session.WaitFor("solid> "));
  session.Type("o");
  ASSERT_TRUE(session.WaitFor("tavu_s: Directory: " + moved + " is not found, create?\n[yes/no] "))
      << session.transcript();
  session.Type("yes");
  ASSERT_TRUE(session.WaitFor("config> ")) << session.transcript();
  session.Type("c");
  EXPECT_EQ(session.Finish(), 0) << session.transcript();

  EXPECT_TRUE(fs::is_directory(moved));
  EXPECT_EQ(Key("folder"), moved + "/");
  EXPECT_TRUE(fs::exists(moved + "/tavu_s.db"));  // the cache moved there at once
}

TEST_F(ConfigurationTerminal, AboutShowsTheEngineVersionAndWaitsForEnter) {
  TerminalSession session(Config("0"), Env());
  ASSERT_TRUE(session.WaitFor("About tavu_s.spi\n  tavu_s.spi  v0.7\n")) << session.transcript();
  ASSERT_TRUE(session.WaitFor("Press Enter: ")) << session.transcript();
  // The engine reports its version itself (Linux modules carry no version block).
  EXPECT_TRUE(std::regex_search(session.transcript(), std::regex("  Using 7z\\.so version [0-9]+\\.[0-9]+")))
      << session.transcript();
  session.Type("");
  EXPECT_EQ(session.Finish(), 0) << session.transcript();
  EXPECT_FALSE(fs::exists(perUserFolder()));
}

TEST_F(ConfigurationTerminal, WithoutATerminalNothingHappens) {
  for (const std::string mode : {"", "0", "-1"}) {
    SCOPED_TRACE(mode);
    const auto started = std::chrono::steady_clock::now();
    const ToolResult result = RunTool(Config(mode), Env());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "0\n");
    EXPECT_FALSE(fs::exists(perUserFolder()));
    EXPECT_FALSE(fs::exists(module() + ".ini"));
  }
}

TEST_F(ConfigurationTerminal, ModeMustBeANumber) {
  const ToolResult result = RunTool({TAVU_SPI_HOST_PATH, "config", module(), "x"}, Env());
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
}

}  // namespace
