// GetPluginInfo, IsSupported and IsSupportedW through the loaded module, with
// the extension table the real engine's formats give, and the module's
// answers while new threads keep entering it (each new thread makes the
// module re-read its settings).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "tests/support/module_folder.h"
#include "tests/support/plugin_under_test.h"

using namespace testing_support;

namespace {

std::vector<std::string> AllTexts() {
  std::vector<std::string> texts;
  char buffer[4096];
  while (PluginUnderTest().getPluginInfo(static_cast<int>(texts.size()), buffer, sizeof buffer) > 0) {
    texts.push_back(buffer);
  }
  return texts;
}

TEST(PluginInfoExport, VersionAndDescriptionComeFirstAndCopiesAreBounded) {
  host::Plugin& p = PluginUnderTest();
  char buffer[8];
  EXPECT_EQ(p.getPluginInfo(0, buffer, 5), 4);
  EXPECT_STREQ(buffer, "00AM");
  EXPECT_EQ(p.getPluginInfo(0, buffer, 3), 2);
  EXPECT_STREQ(buffer, "00");
  std::strcpy(buffer, "keep");
  EXPECT_EQ(p.getPluginInfo(-1, buffer, sizeof buffer), 0);
  EXPECT_EQ(p.getPluginInfo(static_cast<int>(AllTexts().size()), buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "keep");
  const std::vector<std::string> texts = AllTexts();
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[1].rfind("7z extract library v0.7 for 7-zip 4.57+ ", 0), 0u);
  EXPECT_EQ(texts.size() % 2, 0u);  // pairs follow the two first texts
}

TEST(PluginInfoExport, EveryEngineFormatWithAnExtensionHasAPair) {
  const std::vector<std::string> texts = AllTexts();
  int formatsWithImg = 0;
  bool have7z = false;
  std::string previousName;
  for (std::size_t i = 2; i + 1 < texts.size(); i += 2) {
    const std::string& name = texts[i + 1];
    if (name == "User-defined") continue;
    ASSERT_GT(name.size(), 6u);
    EXPECT_EQ(name.substr(name.size() - 6), " files");
    EXPECT_LT(previousName, name);  // names in byte order
    previousName = name;
    EXPECT_EQ(texts[i].rfind("*.", 0), 0u) << texts[i];
    if ((";" + texts[i] + ";").find(";*.img;") != std::string::npos) ++formatsWithImg;
    if (name == "7z files") have7z = true;
  }
  EXPECT_TRUE(have7z);
  EXPECT_GE(formatsWithImg, 2);  // one extension, several formats
}

TEST(PluginInfoExport, SupportIsByTheNamesExtension) {
  host::Plugin& p = PluginUnderTest();
  EXPECT_EQ(p.isSupported("C:\\dir\\a.7z", 0), 1);
  EXPECT_EQ(p.isSupported("a.7Z", 0), 1);
  EXPECT_EQ(p.isSupported("dir.7z\\file", 0), 0);
  EXPECT_EQ(p.isSupported("noextension", 0), 0);
}

// Each name with the answer IsSupported and IsSupportedW must both give.
using SupportCases = std::vector<std::pair<std::string, bool>>;

// Asks the module in `module` about every name of `cases` through spi-host,
// and checks both answers for each.
void ExpectSupport(const ModuleFolder& module, const SupportCases& cases) {
  std::vector<std::string> names;
  for (const auto& [name, supported] : cases) names.push_back(name);
  const ToolResult info = module.Host("info", names);
  ASSERT_EQ(info.status, 0) << info.err;
  // The verdicts come in the order of the names, the narrow one first; the
  // name each line repeats is not compared (on Windows it is echoed in the
  // ANSI code page, and lines end in CR LF).
  std::vector<std::string> verdicts;
  std::istringstream lines(info.out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("supported", 0) == 0) verdicts.push_back(line.substr(0, line.find('\t', line.find('\t') + 1)));
  ASSERT_EQ(verdicts.size(), 2 * cases.size()) << info.out;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [name, supported] = cases[i];
    const std::string answer = supported ? "yes" : "no";
    EXPECT_EQ(verdicts[2 * i], "supported\t" + answer) << name;
    EXPECT_EQ(verdicts[2 * i + 1], "supported-wide\t" + answer) << name;
  }
}

// Hosts that find IsSupportedW ask it first: it answers as IsSupported does,
// also for what the settings switch off or add.
TEST(PluginInfoExport, WideSupportAnswersAsTheNarrowOne) {
  ExpectSupport(ModuleFolder("zip=0\nuser_extensions=bin;nrg\n"),
                {{"a.7z", true},          {"A.7Z", true},         {"C:\\dir\\a.rar", true},  {"\xc3\xa4\\g.7z", true},
                 {"dir.7z\\file", false}, {"dir.7z/file", false}, {"noextension", false},    {"a.", false},
                 {"a.zip", false},        {"b.ZIP", false},       {"c.bin", true},           {"d.NRG", true},
                 {"e.img", true},         {"f.unknown", false}});
}

// The comic-book names are the plug-in's with the default settings, under a
// filter of their own, and switch off like any extension: the table's entry
// decides, also against the user-defined set. The engines here read no ACE.
TEST(PluginInfoExport, ComicBookNamesAreAnsweredByDefaultAndSwitchOffLikeAnyExtension) {
  const std::vector<std::string> texts = AllTexts();
  bool listed = false;
  for (std::size_t i = 2; i + 1 < texts.size(); i += 2) {
    if (texts[i + 1] != "Comic book files") continue;
    listed = true;
    EXPECT_EQ(texts[i], "*.cb7;*.cbr;*.cbt;*.cbz");
  }
  EXPECT_TRUE(listed);
  const struct {
    const char* settings;
    SupportCases cases;
  } table[] = {
      {"", {{"a.cbz", true}, {"B.CBR", true}, {"c.cb7", true}, {"d.cbt", true}, {"e.cba", false}}},
      {"cbz=0\ncbt=0\nuser_extensions=cbz;cbw\n",
       {{"a.cbz", false}, {"b.cbr", true}, {"c.cb7", true}, {"d.cbt", false}, {"f.cbw", true}}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.settings);
    ExpectSupport(ModuleFolder(row.settings), row.cases);
  }
}

TEST(PluginInfoExport, AnswersHoldWhileNewThreadsEnter) {
  host::Plugin& p = PluginUnderTest();
  const std::vector<std::string> expected = AllTexts();
  std::atomic<int> faults{0};
  std::atomic<bool> stop{false};
  std::thread starter([&] {
    while (!stop.load()) {
      std::thread newcomer([&] {
        if (p.isSupported("a.7z", 0) != 1) ++faults;
      });
      newcomer.join();
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      char buffer[4096];
      for (int i = 0; i < 2000; ++i) {
        const std::size_t index = static_cast<std::size_t>(i) % expected.size();
        if (p.getPluginInfo(static_cast<int>(index), buffer, sizeof buffer) <= 0 || expected[index] != buffer) ++faults;
        if (p.isSupported("x.7z", 0) != 1) ++faults;
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  stop = true;
  starter.join();
  EXPECT_EQ(faults.load(), 0);
}

}  // namespace
