// The one-owner helpers the rooms share: ASCII case folding, the extension
// of a name, file-time conversions and the records' method tag.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/file_name.h"
#include "platform/text.h"
#include "platform/time.h"
#include "plugin/host_types.h"

namespace {

// Widens byte by byte, so it holds for ASCII only: where char is signed, a byte above 0x7F would
// sign-extend into a wrong unit.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

TEST(AsciiFolding, FoldsOnlyAToZInBothWidths) {
  struct Case {
    std::string a, b;
    int sign;
  } cases[] = {{"Zip", "zIP", 0},   {"a", "B", -1},  {"[", "a", -1},  // '[' after 'Z', before 'a' once folded
               {"ab", "abc", -1},   {"", "", 0},     {"@", "`", -1}};
  // Each pair is also compared swapped, so the order must be antisymmetric. "@" and "`" differ by
  // 0x20 just as a letter's two cases do, so a fold that skips the range check would call them
  // equal.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    // Reduces a result to -1, 0 or 1, so the cases don't depend on its magnitude.
    const auto sign = [](int v) { return (v > 0) - (v < 0); };
    EXPECT_EQ(sign(platform::CompareNoCaseAscii(c.a, c.b)), c.sign);
    EXPECT_EQ(sign(platform::CompareNoCaseAscii(Wide(c.a), Wide(c.b))), c.sign);
    EXPECT_EQ(sign(platform::CompareNoCaseAscii(c.b, c.a)), -c.sign);
  }
  // Other letters keep their case, and 8-bit units order as unsigned bytes.
  EXPECT_FALSE(platform::EqualNoCaseAscii(u"\u00C9", u"\u00E9"));
  // 0xC3 is 195 unsigned and sorts after 'z' (122); as a signed char it would be -61 and sort
  // before.
  EXPECT_LT(platform::CompareNoCaseAscii("z", "\xC3\xA9"), 0);
}

// A slash, a backslash or a colon starts a new last part, so the dot in "dir.zip/file" doesn't
// count. A leading dot does: ".hidden" gives "hidden".
TEST(ExtensionOf, TheLastPartsTextAfterItsLastDot) {
  struct Case {
    const char* name;
    const char* extension;
  } cases[] = {{"a.7z", "7z"},           {"dir.zip/file", ""},   {"dir\\x.tar.GZ", "GZ"}, {"C:.rar", "rar"},
               {"C:name", ""},           {"no_dot", ""},         {"ends.", ""},           {"/a/b/.hidden", "hidden"},
               {"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::ExtensionOf(std::string(c.name)), c.extension);
    EXPECT_EQ(platform::ExtensionOf(Wide(c.name)), Wide(c.extension));
  }
}

TEST(FileTime, ConvertsBothWaysAcrossTheEpochs) {
  EXPECT_EQ(platform::FileTimeToUnixSeconds(116444736000000000ULL), 0);
  EXPECT_EQ(platform::UnixTimeToFileTime(0, 0), 116444736000000000ULL);
  // One second is 10,000,000 units and 999 ns is 9 whole units, hence the added 10000009.
  EXPECT_EQ(platform::UnixTimeToFileTime(1, 999), 116444736010000009ULL);  // 100 ns units, the rest dropped
  EXPECT_EQ(platform::FileTimeToUnixSeconds(platform::UnixTimeToFileTime(1700000000, 5)), 1700000000);
  EXPECT_EQ(platform::FileTimeToUnixSeconds(0), -platform::kFileTimeEpochSeconds);
  // The result would be negative, which the unsigned type can't hold, so it clamps to 0 instead of
  // wrapping.
  EXPECT_EQ(platform::UnixTimeToFileTime(-platform::kFileTimeEpochSeconds - 1, 0), 0U);  // before 1601
  EXPECT_EQ(platform::JoinFileTime(0x01D2A3B4, 0x89ABCDEF), 0x01D2A3B489ABCDEFULL);
}

TEST(MethodTag, WrittenAndReadBack) {
  for (unsigned char marker : {plugin::kNoSolidMarker, plugin::kSolid7zMarker, plugin::kSolidOtherMarker}) {
    unsigned char method[8];
    // The non-zero fill exposes any of the eight bytes that WriteMethodTag leaves unset.
    std::memset(method, 0xEE, sizeof method);
    plugin::WriteMethodTag(marker, method);
    // Explicit lengths keep the embedded zeros; the solid form holds its marker in the eighth
    // byte, after a zero.
    const std::string expected = marker == plugin::kNoSolidMarker
                                     ? std::string("7zip\0\0\0\0", 8)
                                     : std::string("7zip_s\0", 7) + static_cast<char>(marker);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(method), 8), expected);
    EXPECT_EQ(plugin::SolidMarkerOf(method), marker);
  }
  // The prefix is matched case-sensitively, and the zero before the marker is required.
  const unsigned char upper[8] = {'7', 'Z', 'I', 'P', '_', 'S', 0, 'R'};
  const unsigned char unterminated[8] = {'7', 'z', 'i', 'p', '_', 's', 'x', 'R'};
  EXPECT_EQ(plugin::SolidMarkerOf(upper), plugin::kNoSolidMarker);
  EXPECT_EQ(plugin::SolidMarkerOf(unterminated), plugin::kNoSolidMarker);
  EXPECT_EQ(plugin::SolidMarkerOf(nullptr), plugin::kNoSolidMarker);
}

}  // namespace
