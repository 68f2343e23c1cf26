// The extension table and what the plug-in's information and support test
// make of it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/extension_table.h"
#include "config/settings_file.h"
#include "plugin/module_objects.h"
#include "plugin/module_start.h"
#include "plugin/plugin_info.h"

namespace {

using config::ExtensionTable;

// Extensions are compared without regard to case, so "IMG" finds the entry made for "img" and adds
// its format there. Three additions therefore leave two entries.
TEST(ExtensionTable, OneEntryPerExtensionWhateverTheCase) {
  ExtensionTable table;
  table.AddFormatExtension("img", "APFS");
  table.AddFormatExtension("IMG", "FAT");
  table.AddFormatExtension("zip", "zip");
  ASSERT_EQ(table.entries().size(), 2u);
  const auto& img = *table.entries().begin();
  EXPECT_EQ(img.first, "img");  // spelled as it came first
  EXPECT_EQ(img.second.formatNames, (std::vector<std::string>{"APFS", "FAT"}));
}

TEST(ExtensionTable, AddingEnablesAndEnableAllRestores) {
  ExtensionTable table;
  table.AddFormatExtension("zip", "zip");
  // SetEnabled returns whether it found an entry: "ZIP" reaches the one added as "zip", while
  // "rar" below has none.
  ASSERT_TRUE(table.SetEnabled("ZIP", false));
  EXPECT_FALSE(table.Supports("a.zip"));
  table.EnableAll();
  EXPECT_TRUE(table.Supports("a.zip"));
  EXPECT_FALSE(table.SetEnabled("rar", true));  // no entry is made
  EXPECT_EQ(table.entries().size(), 1u);
}

// One case: `text` goes to SetUserExtensions, `joined` is what UserExtensionsText must give back.
struct SplitCase {
  const char* text;
  const char* joined;
};

TEST(ExtensionTable, UserExtensionsSplitAndJoin) {
  // The text is split at semicolons, empty items and repeats in another case are dropped, and the
  // rest comes back sorted. "BIN;bin;;Img;" loses "bin" as equal to "BIN" and its two empty items,
  // leaving "BIN;Img". In the last case the space sorts before the asterisk.
  const SplitCase cases[] = {
      {"bin;img;mdf", "bin;img;mdf"},
      {"mdf;bin;img", "bin;img;mdf"},
      {"BIN;bin;;Img;", "BIN;Img"},  // the first of equal items stays
      {";;;", ""},
      {"", ""},
      {" img;*.img", " img;*.img"},  // kept as written, never cleaned
  };
  for (const SplitCase& c : cases) {
    ExtensionTable table;
    table.SetUserExtensions(c.text);
    EXPECT_EQ(table.UserExtensionsText(), c.joined) << c.text;
  }
}

TEST(ExtensionTable, SupportsByTheExtensionOfTheNamePart) {
  ExtensionTable table;
  table.AddFormatExtension("zip", "zip");
  table.AddFormatExtension("rar", "Rar");
  table.AddFormatExtension("7z", "7z");
  // "rar" is disabled here and also listed by the user below, so "a.rar" shows which of the two
  // decides.
  table.SetEnabled("rar", false);
  table.SetUserExtensions("bin;rar; img;*.iso");
  // Only what follows the last dot of the name part counts: "a.tar.7z" is taken for "7z" although
  // "tar" is not in the table. Backslash, slash and the drive's colon all end the folder part, and
  // a name without a dot, such as "zip", has no extension.
  const std::pair<const char*, bool> cases[] = {
      {"a.zip", true},
      {"C:\\dir\\A.ZIP", true},
      {"/dir/a.tar.7z", true},
      {"C:a.zip", true},
      {"dir.zip\\file", false},  // the folder's extension does not count
      {"dir.zip/file", false},
      {"a.rar", false},  // a disabled engine extension beats the user set
      {"a.bin", true},
      {"a.BIN", true},
      {"a.img", false},  // " img" is not "img"
      {"a.iso", false},
      {"zip", false},
      {"a.", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(table.Supports(c.first), c.second) << c.first;
}

// The table's texts as GetPluginInfo hands them out.
TEST(PluginInfo, TextsFollowTheFormatNamesInByteOrder) {
  ExtensionTable table;
  table.AddFormatExtension("zip", "zip");
  table.AddFormatExtension("jar", "zip");
  // Added with FAT first, yet the APFS pair comes first in the result: the order of adding does
  // not carry over.
  table.AddFormatExtension("img", "FAT");
  table.AddFormatExtension("img", "APFS");
  table.AddFormatExtension("7z", "7z");
  table.AddFormatExtension("deb", "Ar");
  table.AddFormatExtension("deb", "Ar");  // listed twice by one format
  table.SetUserExtensions("mdf;bin;img");
  // After two leading texts come pairs of a filter and its name, the user's pair last. The second
  // text is taken from the function itself, so comparing the lists proves nothing about it; the
  // prefix check below does that.
  const std::vector<std::string> expected = {
      "00AM",    plugin::PluginInfoTexts(table)[1],
      "*.7z",    "7z files",
      "*.img",   "APFS files",
      "*.deb;*.deb", "Ar files",
      "*.img",   "FAT files",
      "*.jar;*.zip", "zip files",
      "*.bin;*.img;*.mdf", "User-defined",
  };
  EXPECT_EQ(plugin::PluginInfoTexts(table), expected);
  EXPECT_EQ(expected[1].rfind("7z extract library v0.7 for 7-zip 4.57+ ", 0), 0u);
}

// APFS has no extension but "img" and disappears with it, while FAT stays with "*.fat" alone.
TEST(PluginInfo, DisabledExtensionsLeaveTheirFormatsOut) {
  ExtensionTable table;
  table.AddFormatExtension("img", "APFS");
  table.AddFormatExtension("img", "FAT");
  table.AddFormatExtension("fat", "FAT");
  table.AddFormatExtension("zip", "zip");
  table.SetEnabled("img", false);
  table.SetUserExtensions("");
  const std::vector<std::string> texts = plugin::PluginInfoTexts(table);
  EXPECT_EQ(texts, (std::vector<std::string>{"00AM", texts[1], "*.fat", "FAT files", "*.zip", "zip files"}));
}

TEST(PluginInfo, CopyIsBoundedByTheBuffer) {
  ExtensionTable table;
  table.AddFormatExtension("zip", "zip");
  // The length counts the terminating zero, the result does not: length 5 holds all of "00AM" and
  // gives 4, length 3 cuts it to "00" and gives 2.
  const auto Copy = [&table](int index, char* buffer, int length) {
    return plugin::CopyPluginInfo(table, index, buffer, length);
  };
  char buffer[16];
  EXPECT_EQ(Copy(0, buffer, 5), 4);
  EXPECT_STREQ(buffer, "00AM");
  EXPECT_EQ(Copy(0, buffer, 3), 2);
  EXPECT_STREQ(buffer, "00");
  EXPECT_EQ(Copy(3, buffer, sizeof buffer), 9);
  EXPECT_STREQ(buffer, "zip files");
  EXPECT_EQ(Copy(2, buffer, 1), 0);
  EXPECT_STREQ(buffer, "");
  // One format makes four texts, 0 to 3, so 4 is the first index past the end. A bad index must
  // leave the buffer as it was, not empty it.
  for (const int index : {-1, 4, 1000}) {
    std::strcpy(buffer, "untouched");
    EXPECT_EQ(Copy(index, buffer, sizeof buffer), 0) << index;
    EXPECT_STREQ(buffer, "untouched");
  }
  // Length 1 still had room for the terminating zero; length 0 has none, so nothing may be
  // written.
  std::strcpy(buffer, "untouched");
  EXPECT_EQ(Copy(0, buffer, 0), 0);
  EXPECT_STREQ(buffer, "untouched");
}

// Through the exports' forms, which answer from the module's settings in
// force; the test puts the module's own back when it is done.
TEST(PluginInfo, WithoutEngineOnlyTheUserPairFollows) {
  config::SettingsHolder& holder = plugin::Module().settings;
  // The settings in force are read when this object is initialised, which must come before the
  // Publish below, or the test's own settings would be saved. The destructor restores them however
  // the test is left.
  struct PutBack {
    config::SettingsHolder& holder;
    std::shared_ptr<const config::Settings> saved;
    ~PutBack() { holder.Publish(saved); }
  } putBack{holder, holder.Current()};
  auto settings = std::make_shared<config::Settings>();
  config::CacheSettings cache;
  config::ResetSettings(settings.get(), &cache);
  holder.Publish(settings);
  char buffer[64];
  // Three items of five characters and two semicolons make 17.
  EXPECT_EQ(plugin::CopyPluginInfo(2, buffer, sizeof buffer), 17);
  EXPECT_STREQ(buffer, "*.bin;*.img;*.mdf");
  plugin::CopyPluginInfo(3, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "User-defined");
  EXPECT_EQ(plugin::CopyPluginInfo(4, buffer, sizeof buffer), 0);
  EXPECT_TRUE(plugin::IsSupportedName("x.mdf"));
  EXPECT_FALSE(plugin::IsSupportedName("x.zip"));
}

// The pairs start-up takes from the engine beside the tests (or the
// installed one), and the table they make.
TEST(EngineFormatPairs, EveryNonEmptyExtensionOfEveryFormat) {
  const auto pairs = plugin::EngineFormatPairs();
  ASSERT_FALSE(pairs.empty());
  int imgFormats = 0;
  bool have7z = false;
  for (const auto& pair : pairs) {
    EXPECT_FALSE(pair.first.empty()) << pair.second;
    EXPECT_FALSE(pair.second.empty());
    if (pair.first == "img") ++imgFormats;
    if (pair.first == "7z" && pair.second == "7z") have7z = true;
  }
  EXPECT_TRUE(have7z);
  // With fewer than two formats claiming "img", the checks below would not show that a shared
  // extension reaches each of them.
  EXPECT_GE(imgFormats, 2);

  // No user extensions are set, because a user filter with "*.img" would be counted below as well.
  ExtensionTable table;
  for (const auto& pair : pairs) table.AddFormatExtension(pair.first, pair.second);
  const auto img = table.entries().find("IMG");
  ASSERT_NE(img, table.entries().end());
  EXPECT_EQ(img->second.formatNames.size(), static_cast<std::size_t>(imgFormats));
  int filtersWithImg = 0;
  for (const std::string& text : plugin::PluginInfoTexts(table)) {
    // The added semicolons make "*.img" match as a whole item wherever it stands in the filter,
    // first, last or alone, and not as the start of a longer extension.
    if ((";" + text + ";").find(";*.img;") != std::string::npos) ++filtersWithImg;
  }
  EXPECT_EQ(filtersWithImg, imgFormats);  // in the filter of each format that claims it
}

}  // namespace
