// Which road a single-item request takes, and which last name parts may
// name a file in the host's folder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/abi.h"
#include "plugin/item_route.h"
#include "plugin/output_name.h"

namespace {

using plugin::ItemRoute;
using plugin::RequestForm;

struct RouteCase {
  const char* tag;  // 8 bytes, as in the record
  RequestForm form;
  bool solid7z, solidrar;
  ItemRoute expected;
};

TEST(ItemRoute, SolidCacheOnlyForNarrowRequestsOfMarkedRecordsWhoseSwitchIsOn) {
  const RouteCase cases[] = {
      {"7zip_s\0" "7", RequestForm::Narrow, true, false, ItemRoute::SolidCache},
      {"7zip_s\0" "7", RequestForm::Narrow, false, true, ItemRoute::Direct},
      {"7zip_s\0" "R", RequestForm::Narrow, false, true, ItemRoute::SolidCache},
      {"7zip_s\0" "R", RequestForm::Narrow, true, false, ItemRoute::Direct},
      {"7zip_s\0" "7", RequestForm::Wide, true, true, ItemRoute::Direct},
      {"7zip\0\0\0" "7", RequestForm::Narrow, true, true, ItemRoute::Direct},
      {"7ZIP_S\0" "7", RequestForm::Narrow, true, true, ItemRoute::Direct},  // case counts
      {"7zip_sX" "7", RequestForm::Narrow, true, true, ItemRoute::Direct},   // no zero at offset 6
      {"7zip_s\0" "x", RequestForm::Narrow, true, true, ItemRoute::Direct},
  };
  for (const RouteCase& c : cases) {
    unsigned char method[8];
    std::memcpy(method, c.tag, 8);
    EXPECT_EQ(plugin::ChooseItemRoute(c.form, method, {c.solid7z, c.solidrar}), c.expected)
        << std::string(c.tag, 6) << "/" << c.tag[7] << " wide=" << (c.form == RequestForm::Wide);
  }
}

TEST(OutputName, OnlyNamesOfAFileRightInTheFolder) {
  const struct {
    std::u16string name;
    bool safe;
  } cases[] = {
      {u"a.png", true},  {u"..a", true},   {u"", false},       {u".", false},      {u"..", false},
      {u" .. ", false},  {u"...", false},  {u"a/b", false},    {u"a\\b", false},   {u"/", false},
      {u"c:d", !kTargetWindows},           {u"päivä.png", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plugin::IsSafeOutputName(c.name.data(), c.name.size()), c.safe) << std::string(c.name.begin(), c.name.end());
    std::string narrow;
    for (char16_t ch : c.name) narrow += ch < 0x80 ? static_cast<char>(ch) : 'x';
    EXPECT_EQ(plugin::IsSafeOutputName(narrow.data(), narrow.size()), c.safe) << narrow;
  }
}

}  // namespace
