// The settings file as the loaded module finds and reads it: a copy of the
// module in a folder of the test's own, its per-user file under a
// configuration folder of the test's own, and spi-host showing what the
// module makes of them. spi-host runs without a terminal, so no question can
// be answered.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh folder holding its own copy of the module, so a settings file written
// beside that copy touches no other test. SetUp writes no settings; a test places files first,
// then Info or Verdict starts a new spi-host process, which loads the module and so reads the
// files as they are at that moment.
class ModuleSettings : public testing::Test {
 protected:
  void SetUp() override {
    MakeFolders(folder_ / "module");
    fs::copy_file(TAVU_PLUGIN_PATH, module());
    config_ = folder_ / "config";
    MakeFolders(config_);
  }

  std::string module() const { return folder_ / "module/tavu_s.spi"; }
  // Follows the current value of config_, so a test that reassigns config_ moves both the per-user
  // paths and the folder the next Info call passes on.
  std::string perUserFolder() const { return config_ + "/tavu"; }
  std::string perUser() const { return perUserFolder() + "/tavu_s.spi.ini"; }
  std::string beside() const { return module() + ".ini"; }

  void WritePerUser(const std::string& text) {
    MakeFolders(perUserFolder());
    WriteFile(perUser(), text);
  }

  // spi-host info with the names; the lines it printed.
  std::vector<std::string> Info(const std::vector<std::string>& names) {
    std::vector<std::string> argv = {TAVU_SPI_HOST_PATH, "info", module()};
    argv.insert(argv.end(), names.begin(), names.end());
    // XDG_CONFIG_HOME keeps the run away from the settings of whoever runs the tests.
    const ToolResult result = RunTool(argv, {"XDG_CONFIG_HOME=" + config_});
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> lines;
    std::istringstream in(result.out);
    // The narrow verdicts; the wide ones, which repeat them, are another
    // test's.
    for (std::string line; std::getline(in, line);)
      if (line.rfind("supported-wide\t", 0) != 0) lines.push_back(line);
    EXPECT_FALSE(lines.empty());
    // The guard is needed because ASSERT macros cannot be used in a function that returns a value:
    // after the failed expectation above, lines[0] would still be evaluated.
    if (!lines.empty()) EXPECT_EQ(lines[0], "0\t00AM");
    return lines;
  }

  std::string Verdict(const std::string& name) {
    for (const std::string& line : Info({name})) {
      // "supported" and its tab take 10 characters, so the answer starts at 10 and ends before the
      // next tab: in "supported\tyes\ta.zip" that tab is at 13, which leaves 3 characters, "yes".
      if (line.rfind("supported\t", 0) == 0) return line.substr(10, line.find('\t', 10) - 10);
    }
    return "none";
  }

  TempFolder folder_;
  std::string config_;
};

// The filter printed just before the text "NAME files".
std::string FilterOf(const std::vector<std::string>& lines, const std::string& format) {
  // Starts at 1 because a match reads the line before it. The user's own pair is titled
  // "User-defined", without " files", so it cannot be found here and the tests reach it by
  // counting from the end.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto tab = lines[i].find('\t');
    if (tab != std::string::npos && lines[i].substr(tab + 1) == format + " files") {
      return lines[i - 1].substr(lines[i - 1].find('\t') + 1);
    }
  }
  return "<no such format>";
}

bool HasFilterItem(const std::string& filter, const std::string& item) {
  // The added semicolons make the match whole items only: "*.zip" is found in "*.zip;*.zipx" but
  // not in "*.zipx" alone.
  return (";" + filter + ";").find(";" + item + ";") != std::string::npos;
}

TEST_F(ModuleSettings, DefaultsWithoutAnyFile) {
  const auto lines = Info({"a.zip", "a.bin", "a.txt", "dir.zip/file"});
  EXPECT_TRUE(HasFilterItem(FilterOf(lines, "zip"), "*.zip"));
  // Four names give four verdict lines at the end, so the user's pair sits at size - 6 and size -
  // 5. With fewer than 6 lines these unsigned subtractions would wrap around.
  ASSERT_GE(lines.size(), 6u);
  // Texts are printed one per line from number 0, so a text's number equals its place in lines.
  EXPECT_EQ(lines[lines.size() - 5], std::to_string(lines.size() - 5) + "\tUser-defined");
  EXPECT_EQ(lines[lines.size() - 6], std::to_string(lines.size() - 6) + "\t*.bin;*.img;*.mdf");
  EXPECT_EQ(lines[lines.size() - 4], "supported\tyes\ta.zip");
  EXPECT_EQ(lines[lines.size() - 3], "supported\tyes\ta.bin");
  EXPECT_EQ(lines[lines.size() - 2], "supported\tno\ta.txt");
  EXPECT_EQ(lines[lines.size() - 1], "supported\tno\tdir.zip/file");
  EXPECT_FALSE(fs::exists(perUserFolder()));  // loading creates nothing
}

TEST_F(ModuleSettings, PerUserFileSwitchesExtensionsOffAndAddsOwn) {
  WritePerUser("[tavu_s]\nzip=0\nuser_extensions=abc;zip\n");
  const auto lines = Info({"a.zip", "a.ZIP", "a.abc", "a.bin"});
  EXPECT_FALSE(HasFilterItem(FilterOf(lines, "zip"), "*.zip"));
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[lines.size() - 6].substr(lines[lines.size() - 6].find('\t') + 1), "*.abc;*.zip");
  EXPECT_EQ(lines[lines.size() - 4], "supported\tno\ta.zip");  // the engine's flag decides
  EXPECT_EQ(lines[lines.size() - 3], "supported\tno\ta.ZIP");
  EXPECT_EQ(lines[lines.size() - 2], "supported\tyes\ta.abc");
  // The file's user_extensions replaces the default list, so bin is no longer supported.
  EXPECT_EQ(lines[lines.size() - 1], "supported\tno\ta.bin");
}

struct BadFile {
  const char* what;
  std::string text;
  const char* name;
  const char* verdict;
};

std::vector<BadFile> BadFiles() {
  std::string garbage;
  // 7919 is odd, so each run of 256 steps yields every byte value once, NUL and line ends
  // included, and the bytes are the same on every run.
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919 + 13) & 0xFF);
  std::string many = "[tavu_s]\nuser_extensions=";
  // The items come to 86,890 characters before "last", so a reader that cut the value short would
  // miss the one extension the case asks for.
  for (int i = 0; i < 14000; ++i) many += "x" + std::to_string(i) + ";";
  many += "last\n";
  // The verdicts fix the reading rules: keys outside the section are ignored, the first of
  // duplicate keys counts, and a NUL or an overlong line does not hide the keys after it.
  return {
      {"binary garbage", garbage, "a.zip", "yes"},
      {"garbage around our key", garbage + "\n[tavu_s]\nzip=0\n" + garbage, "a.zip", "no"},
      {"huge line", "[tavu_s]\n" + std::string(3 << 20, 'x') + "\nzip=0\n", "a.zip", "no"},
      {"no section", "zip=0\n", "a.zip", "yes"},
      {"duplicate keys", "[tavu_s]\nzip=0\nzip=1\n[tavu_s]\nzip=1\n", "a.zip", "no"},
      {"long user extensions", many, "a.last", "yes"},
      {"NUL inside", std::string("[tavu_s]\nzip=0") + '\0' + "\nrar=0\n", "a.rar", "no"},
  };
}

TEST_F(ModuleSettings, MalformedFilesLoadAndStayUntouched) {
  for (const BadFile& bad : BadFiles()) {
    WritePerUser(bad.text);
    EXPECT_EQ(Verdict(bad.name), bad.verdict) << bad.what;
    EXPECT_EQ(ReadFile(perUser()), bad.text) << bad.what;
  }
}

TEST_F(ModuleSettings, FolderInPlaceOfTheFileGivesDefaults) {
  MakeFolders(perUser());
  EXPECT_EQ(Verdict("a.zip"), "yes");
  EXPECT_TRUE(fs::is_directory(perUser()));
}

TEST_F(ModuleSettings, UnusableConfigurationFolderGivesDefaults) {
  WriteFile(folder_ / "not-a-folder", "x");
  config_ = folder_ / "not-a-folder";
  EXPECT_EQ(Verdict("a.bin"), "yes");
  config_ = folder_ / "missing/deeper";
  EXPECT_EQ(Verdict("a.bin"), "yes");
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

TEST_F(ModuleSettings, FileBesideTheModuleIsUsedUnchangedWhenNobodyAnswers) {
  const std::string text = "[tavu_s]\nzip=0\n";
  WriteFile(beside(), text);
  EXPECT_EQ(Verdict("a.zip"), "no");
  EXPECT_EQ(ReadFile(beside()), text);  // no "shared" written: the question is still open
  EXPECT_FALSE(fs::exists(perUserFolder()));
}

TEST_F(ModuleSettings, PerUserFileWinsOverTheFileBesideTheModule) {
  WriteFile(beside(), "[tavu_s]\nshared=1\nzip=0\n");
  // Shows that the file beside the module is in force first, so the later "yes" can only come from
  // the per-user file.
  EXPECT_EQ(Verdict("a.zip"), "no");
  WritePerUser("[tavu_s]\nzip=1\n");
  EXPECT_EQ(Verdict("a.zip"), "yes");
  EXPECT_EQ(ReadFile(beside()), "[tavu_s]\nshared=1\nzip=0\n");
}

// The migration question answered on a terminal: spi-host runs under
// script(1), which gives it a pseudo-terminal fed with `answers`.
struct Migration {
  // One line for each time the question is asked; "maybe" is not accepted, so the "yes" after it
  // answers the second asking.
  const char* answers;
  bool perUserFolderBlocked;  // a file where the per-user folder would go
  const char* verdict;
  const char* message;  // printed on the terminal after the question
  bool besideKept;
  bool perUserMade;
};

TEST_F(ModuleSettings, MigrationQuestionOnTheTerminal) {
  if (RunTool({"/bin/sh", "-c", "command -v script"}).status != 0) GTEST_SKIP() << "script(1) is not installed";
  const Migration cases[] = {
      {"no\n", false, "no", "", true, false},
      {"maybe\nyes\n", false, "no", "", false, true},
      {"yes\n", true, "no", "Copy of the ini file is failed. Use the old ini file.", true, false},
  };
  for (const Migration& c : cases) {
    SCOPED_TRACE(c.answers);
    const std::string text = "[tavu_s]\nzip=0\n";
    WriteFile(beside(), text);
    // The "yes" case leaves a per-user file, which would win in the next case and keep the
    // question from being asked. The blocking file can only be written once this folder is gone.
    fs::remove_all(perUserFolder());
    if (c.perUserFolderBlocked) WriteFile(perUserFolder(), "x");
    // The inner single quotes keep paths with spaces whole inside script's -c argument. The
    // typescript goes to /dev/null, since script also copies the terminal's output to its own
    // stdout, where the test reads it.
    const std::string command = std::string("printf '") + c.answers + "' | script -qec \"'" + TAVU_SPI_HOST_PATH +
                                "' info '" + module() + "' a.zip\" /dev/null";
    const ToolResult result = RunTool({"/bin/sh", "-c", command}, {"XDG_CONFIG_HOME=" + config_});
    EXPECT_NE(result.out.find("Do you want to move the tavu_s.spi.ini file to your AppData folder?"),
              std::string::npos)
        << result.out;
    // The verdict is "no" in all three cases: zip=0 holds whether the file stayed, moved or could
    // not be copied.
    EXPECT_NE(result.out.find(std::string("supported\t") + c.verdict + "\ta.zip"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(c.message), std::string::npos);
    EXPECT_EQ(fs::exists(beside()), c.besideKept);
    EXPECT_EQ(fs::is_regular_file(perUser()), c.perUserMade);
    if (c.perUserMade) EXPECT_EQ(ReadFile(perUser()), text);
    if (c.besideKept && !c.perUserFolderBlocked) {
      EXPECT_EQ(ReadFile(beside()), text + "shared=1\n");  // "no" is remembered
    } else if (c.besideKept) {
      // A failed copy does not count as an answer, so no shared=1 is added.
      EXPECT_EQ(ReadFile(beside()), text);
    }
    if (fs::is_regular_file(perUserFolder())) fs::remove(perUserFolder());
  }
}

}  // namespace
