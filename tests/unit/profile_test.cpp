// The private-profile operations against INI texts: on Linux our own reader
// and writer, on Windows the system's functions, with one table for both, so
// that the Linux reader is held to what the Windows one does.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/profile.h"
#include "tests/support/temp_folder.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::WriteFile;

// The name matches without regard to case: the row with [TAVU_S] still finds its key.
constexpr char kSection[] = "tavu_s";

// One INI text, the key asked for and both answers. The two are kept apart because they can
// disagree: 12abc is the string "12abc" but the number 12, and an empty value is the string ""
// while the number falls back to 77.
struct ReadCase {
  const char* what;
  const char* text;
  const char* key;
  const char* expectedString;  // with the default "dflt"
  // 77 stands for a missing key or an empty value. A value that is there but does not start with a
  // number, such as abc or a lone minus, gives 0 instead.
  int expectedInt;             // with the default 77
};

const ReadCase kReadCases[] = {
    {"plain", "[tavu_s]\nmemory=5\n", "memory", "5", 5},
    {"names ignore case", "[TAVU_S]\nMemory=6\n", "MEMORY", "6", 6},
    {"last line without end", "[tavu_s]\nmemory=7", "memory", "7", 7},
    {"CR LF lines", "[tavu_s]\r\nmemory=8\r\ndisk=9\r\n", "disk", "9", 9},
    {"blanks around names and values", "  [tavu_s]  \n  memory \t=  10  \n", "memory", "10", 10},
    {"blanks inside a value stay", "[tavu_s]\nfolder= a  b \n", "folder", "a  b", 0},
    {"no section", "memory=5\n", "memory", "dflt", 77},
    {"other section only", "[other]\nmemory=5\n", "memory", "dflt", 77},
    {"key in a later section", "[other]\nmemory=1\n\n[tavu_s]\nmemory=2\n", "memory", "2", 2},
    {"section after ours", "[tavu_s]\ndisk=3\n[other]\nmemory=1\n", "memory", "dflt", 77},
    {"first of duplicate keys", "[tavu_s]\nmemory=1\nmemory=2\n", "memory", "1", 1},
    {"first of duplicate sections", "[tavu_s]\nmemory=1\n[tavu_s]\nmemory=2\n", "memory", "1", 1},
    {"line without '='", "[tavu_s]\nmemory\n", "memory", "dflt", 77},
    {"empty value", "[tavu_s]\nmemory=\n", "memory", "", 77},
    {"negative", "[tavu_s]\nmemory=-5\n", "memory", "-5", -5},
    {"number then text", "[tavu_s]\nmemory=12abc\n", "memory", "12abc", 12},
    {"text only", "[tavu_s]\nmemory=abc\n", "memory", "abc", 0},
    {"minus alone", "[tavu_s]\nmemory=-\n", "memory", "-", 0},
    {"double quotes", "[tavu_s]\nfolder=\"/a b/\"\n", "folder", "/a b/", 0},
    {"single quotes", "[tavu_s]\nfolder='x'\n", "folder", "x", 0},
    {"unmatched quote stays", "[tavu_s]\nfolder=\"x\n", "folder", "\"x", 0},
    {"value with '='", "[tavu_s]\nuser_extensions=a=b\n", "user_extensions", "a=b", 0},
    {"key made of an extension", "[tavu_s]\n7z=0\nzip=1\n", "7z", "0", 0},
    {"empty file", "", "memory", "dflt", 77},
};

class ProfileRead : public testing::TestWithParam<ReadCase> {};

TEST_P(ProfileRead, GivesWhatTheWindowsReaderGives) {
  const ReadCase& c = GetParam();
  TempFolder folder;
  const std::string path = folder / "t.ini";
  WriteFile(path, c.text);
  // Filled beforehand with a text no row expects, so a reader that leaves the buffer alone fails
  // the comparison.
  char buffer[256] = "untouched";
  const std::uint32_t length = platform::ReadProfileString(kSection, c.key, "dflt", buffer, sizeof buffer, path);
  EXPECT_STREQ(buffer, c.expectedString);
  // The length leaves out the terminating null: "a  b" counts 4.
  EXPECT_EQ(length, std::string(c.expectedString).size());
  EXPECT_EQ(platform::ReadProfileInt(kSection, c.key, 77, path), c.expectedInt);
}

// The test names are made from the descriptions, so two rows must still differ once their
// punctuation has become underscores.
INSTANTIATE_TEST_SUITE_P(Texts, ProfileRead, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p != 0; ++p) {
                             // GoogleTest takes letters, digits and underscores in a name: "CR LF
                             // lines" becomes CR_LF_lines. The cast is needed because isalnum is
                             // undefined for a negative char.
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

TEST(ProfileReadEdges, MissingFileGivesTheDefaultWithoutTrailingBlanks) {
  TempFolder folder;
  char buffer[32];
  // The default is trimmed at its end like a value: five characters go in, three come back, and
  // the returned length is that of the trimmed text.
  EXPECT_EQ(platform::ReadProfileString(kSection, "memory", "abc  ", buffer, sizeof buffer, folder / "none.ini"), 3u);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(platform::ReadProfileInt(kSection, "memory", -1, folder / "none.ini"), -1);
}

TEST(ProfileReadEdges, LongValueIsCutToTheBuffer) {
  TempFolder folder;
  WriteFile(folder / "t.ini", "[tavu_s]\nuser_extensions=abcdefgh\n");
  char buffer[4];
  // Four bytes hold three characters and the null. The result is the number copied, 3, not the 8
  // the value has in the file.
  EXPECT_EQ(platform::ReadProfileString(kSection, "user_extensions", "", buffer, sizeof buffer, folder / "t.ini"), 3u);
  EXPECT_STREQ(buffer, "abc");
}

TEST(ProfileReadEdges, FolderInPlaceOfTheFileGivesDefaults) {
  TempFolder folder;
  // A folder takes the file's name, so the path exists but cannot be read as a file. Reads must
  // fall back to their defaults and the write must report failure.
  testing_support::MakeFolders(folder / "t.ini");
  char buffer[16];
  platform::ReadProfileString(kSection, "memory", "d", buffer, sizeof buffer, folder / "t.ini");
  EXPECT_STREQ(buffer, "d");
  EXPECT_EQ(platform::ReadProfileInt(kSection, "memory", 4, folder / "t.ini"), 4);
  EXPECT_FALSE(platform::WriteProfileValue(kSection, "memory", "1", folder / "t.ini"));
}

std::string Read(const std::string& section, const char* key, const std::string& path) {
  char buffer[256];
  platform::ReadProfileString(section.c_str(), key, "<none>", buffer, sizeof buffer, path);
  return buffer;
}

TEST(ProfileWrite, CreatesTheFileWhenItsFolderExists) {
  TempFolder folder;
  const std::string path = folder / "new.ini";
  ASSERT_TRUE(platform::WriteProfileValue(kSection, "memory", "100", path));
  EXPECT_EQ(Read(kSection, "memory", path), "100");
}

TEST(ProfileWrite, FailsWithoutTheFolderAndCreatesNothing) {
  TempFolder folder;
  EXPECT_FALSE(platform::WriteProfileValue(kSection, "memory", "1", folder / "missing/t.ini"));
  EXPECT_EQ(Read(kSection, "memory", folder / "missing/t.ini"), "<none>");
}

TEST(ProfileWrite, ChangesOneKeyAndKeepsEverythingElse) {
  TempFolder folder;
  const std::string path = folder / "t.ini";
  // Our section stands between two others, and the key memory is also in the first, so a write
  // that ignores section borders shows up below.
  WriteFile(path, "[other]\nmemory=1\n\n[tavu_s]\nunknown=keep me\nmemory=5\ndisk=7\n[last]\nx=y\n");
  // The key in capitals must replace the existing line. Were a second line added after it, the
  // first of the duplicates would win and the read would still give 5.
  ASSERT_TRUE(platform::WriteProfileValue(kSection, "MEMORY", "6", path));
  ASSERT_TRUE(platform::WriteProfileValue(kSection, "folder", "/tmp/", path));
  EXPECT_EQ(Read(kSection, "memory", path), "6");
  EXPECT_EQ(Read(kSection, "folder", path), "/tmp/");
  EXPECT_EQ(Read(kSection, "unknown", path), "keep me");
  EXPECT_EQ(Read(kSection, "disk", path), "7");
  EXPECT_EQ(Read("other", "memory", path), "1");
  EXPECT_EQ(Read("last", "x", path), "y");
}

TEST(ProfileWrite, AddsTheSectionToAFileWithout) {
  TempFolder folder;
  const std::string path = folder / "t.ini";
  // The last line has no line end, so the writer must begin a new line before its section header.
  // Otherwise the header would run into the value of a.
  WriteFile(path, "[other]\r\na=1");
  ASSERT_TRUE(platform::WriteProfileValue(kSection, "memory", "3", path));
  EXPECT_EQ(Read(kSection, "memory", path), "3");
  EXPECT_EQ(Read("other", "a", path), "1");
}

TEST(ProfileWrite, RemovesAKeyOnly) {
  TempFolder folder;
  const std::string path = folder / "t.ini";
  WriteFile(path, "[tavu_s]\nuser_extensions=bin\nmemory=5\n");
  // A null value means removal, unlike an empty string, which is a value of its own.
  ASSERT_TRUE(platform::WriteProfileValue(kSection, "user_extensions", nullptr, path));
  EXPECT_EQ(Read(kSection, "user_extensions", path), "<none>");
  EXPECT_EQ(Read(kSection, "memory", path), "5");
  // Removing what is not there changes nothing and is no failure.
  EXPECT_TRUE(platform::WriteProfileValue(kSection, "user_extensions", nullptr, path));
  EXPECT_EQ(Read(kSection, "memory", path), "5");
}

TEST(ProfileWrite, ValueReadsBackAfterManyWrites) {
  TempFolder folder;
  const std::string path = folder / "t.ini";
  // Fifty writes go round seven keys. The last for k0 is i = 49 and the last for k6 is i = 48. As
  // the first duplicate wins on reading, lines added instead of replaced would give the oldest
  // values, 0 and 6.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(platform::WriteProfileValue(kSection, ("k" + std::to_string(i % 7)).c_str(),
                                            std::to_string(i).c_str(), path));
  }
  EXPECT_EQ(platform::ReadProfileInt(kSection, "k0", -1, path), 49);
  EXPECT_EQ(platform::ReadProfileInt(kSection, "k6", -1, path), 48);
}

}  // namespace
