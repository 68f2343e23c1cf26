// Which road a single-item request takes, and which last name parts may
// name a file in the host's folder.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/abi.h"
#include "platform/text.h"
#include "plugin/item_route.h"
#include "plugin/output_name.h"

namespace {

using plugin::ItemRoute;

struct RouteCase {
  const char* tag;  // 8 bytes, as in the record
  bool solid7z, solidrar;
  ItemRoute expected;
};

TEST(ItemRoute, SolidCacheOnlyForMarkedRecordsWhoseSwitchIsOn) {
  const RouteCase cases[] = {
      {"7zip_s\0" "7", true, false, ItemRoute::SolidCache},
      {"7zip_s\0" "7", false, true, ItemRoute::Direct},
      {"7zip_s\0" "R", false, true, ItemRoute::SolidCache},
      {"7zip_s\0" "R", true, false, ItemRoute::Direct},
      {"7zip\0\0\0" "7", true, true, ItemRoute::Direct},
      {"7ZIP_S\0" "7", true, true, ItemRoute::Direct},  // case counts
      {"7zip_sX" "7", true, true, ItemRoute::Direct},   // no zero at offset 6
      {"7zip_s\0" "x", true, true, ItemRoute::Direct},
  };
  for (const RouteCase& c : cases) {
    unsigned char method[8];
    std::memcpy(method, c.tag, 8);
    EXPECT_EQ(plugin::ChooseItemRoute(method, {c.solid7z, c.solidrar}), c.expected)
        << std::string(c.tag, 6) << "/" << c.tag[7];
  }
}

TEST(OutputName, OnlyNamesOfAFileRightInTheFolder) {
  const struct {
    std::u16string name;
    bool safe;
  } cases[] = {
      {u"a.png", true},  {u"..a", true},   {u"", false},       {u".", false},      {u"..", false},
      {u" .. ", false},  {u"...", false},  {u"a/b", false},    {u"a\\b", false},   {u"/", false},
      {u"c:d", !kTargetWindows},           {u"päivä.png", true},  {u"表.png", true},
      // Windows opens a device for these, whatever the case, extension or
      // trailing dots and spaces.
      {u"nul", !kTargetWindows},           {u"CON", !kTargetWindows},     {u"Aux.txt", !kTargetWindows},
      {u"prn.tar.gz", !kTargetWindows},    {u"nul .txt", !kTargetWindows}, {u"com1", !kTargetWindows},
      {u"LPT9.", !kTargetWindows},         {u"con ", !kTargetWindows},    {u"CONOUT$", !kTargetWindows},
      {u"com\u00B9", !kTargetWindows},
      // ...but not for names that only begin or end like one.
      {u"com0", true},  {u"lpt10", true},  {u"console", true},  {u"nula.txt", true},  {u"x.nul", true},
      {u"com", true},
  };
  for (const auto& c : cases) {
    // The narrow form is the name as the ANSI listing gives it.
    const std::string narrow = platform::FromUtf16(c.name, platform::CodePage::Ansi);
    EXPECT_EQ(plugin::IsSafeOutputName(c.name.data(), c.name.size()), c.safe) << narrow;
    // A name the code page cannot hold becomes another name in it.
    if (platform::ToUtf16(narrow, platform::CodePage::Ansi) != c.name) continue;
    EXPECT_EQ(plugin::IsSafeOutputName(narrow.data(), narrow.size()), c.safe) << narrow;
  }
}

// A narrow name is judged by the characters the ANSI code page reads in it:
// in code page 932 the trail byte of 表 (95 5C) is the byte of a backslash.
// Bytes that are no text of the code page name no file.
TEST(OutputName, NarrowNameIsReadThroughTheAnsiCodePage) {
  const std::string name = "\x95\x5C.png";
  std::u16string read;
  try {
    read = platform::ToUtf16(name, platform::CodePage::Ansi);
  } catch (const std::runtime_error&) {
    EXPECT_FALSE(plugin::IsSafeOutputName(name.data(), name.size()));
    return;
  }
  EXPECT_EQ(plugin::IsSafeOutputName(name.data(), name.size()), plugin::IsSafeOutputName(read)) << name;
  if (read == u"表.png") {
    EXPECT_TRUE(plugin::IsSafeOutputName(name.data(), name.size()));
  }
}

}  // namespace
