// The listing exports against what the command-line 7z reports for the same
// archives, and the listing cache's answers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>

#include "platform/abi.h"
#include "platform/memory.h"
#include "tests/support/archive_maker.h"
#include "tests/support/plugin_under_test.h"
#include "tests/support/temp_folder.h"

using namespace testing_support;

namespace {

// The numbers as wide as the x64 module's records give them.
struct Listed {
  std::string method;
  std::uint64_t position, compsize, filesize, crc;
  std::int64_t timestamp;
  std::string path, name;
};

std::string Tag(const unsigned char* m) {
  std::string tag(reinterpret_cast<const char*>(m), strnlen(reinterpret_cast<const char*>(m), 7));
  if (m[6] == 0 && m[7] != 0) tag += std::string("/") + static_cast<char>(m[7]);
  return tag;
}

std::string Field(const char* f) { return std::string(f, strnlen(f, 200)); }
std::string Field(const char16_t* f) {
  std::size_t n = 0;
  while (n < 200 && f[n] != 0) ++n;
  return Utf8(std::u16string(f, n));
}

template <class Record>
std::vector<Listed> Records(const void* block) {
  std::vector<Listed> out;
  for (auto* r = static_cast<const Record*>(block); r->method[0] != 0; ++r)
    out.push_back({Tag(r->method), r->position, r->compsize, r->filesize, r->crc, r->timestamp, Field(r->path),
                   Field(r->filename)});
  return out;
}

// Both listing exports, which must agree with each other; the wide records
// (names as UTF-8) are returned.
std::vector<Listed> ListBoth(const std::string& archive) {
  host::Plugin& p = PluginUnderTest();
  host::HLOCAL narrow = nullptr, wide = nullptr;
  EXPECT_EQ(p.getArchiveInfo(Narrow(archive).c_str(), 0, 0, &narrow), 0);
  EXPECT_EQ(p.getArchiveInfoW(Wide(archive).c_str(), 0, 0, &wide), 0);
  if (narrow == nullptr || wide == nullptr) return {};
  const auto n = Records<host::fileInfo>(narrow), w = Records<host::fileInfoW>(wide);
  platform::LocalRelease(narrow);
  platform::LocalRelease(wide);
  EXPECT_EQ(n.size(), w.size());
  for (std::size_t i = 0; i < n.size() && i < w.size(); ++i) {
    EXPECT_EQ(n[i].position, w[i].position);
    EXPECT_EQ(n[i].method, w[i].method);
    EXPECT_EQ(n[i].filesize, w[i].filesize);
    EXPECT_EQ(n[i].path, Narrow(w[i].path));
    EXPECT_EQ(n[i].name, Narrow(w[i].name));
  }
  return w;
}

std::int32_t LocalTextToTimestamp(const std::string& text) {
  if (text.size() < 19) return -1;
  std::tm fields{};
  fields.tm_year = std::stoi(text.substr(0, 4)) - 1900;
  fields.tm_mon = std::stoi(text.substr(5, 2)) - 1;
  fields.tm_mday = std::stoi(text.substr(8, 2));
  fields.tm_hour = std::stoi(text.substr(11, 2));
  fields.tm_min = std::stoi(text.substr(14, 2));
  fields.tm_sec = std::stoi(text.substr(17, 2));
  fields.tm_isdst = -1;
  return static_cast<std::int32_t>(std::mktime(&fields));
}

// What the plug-in must list, derived from `7z l -slt`: every item with a
// non-zero size, at its index, with the path split at the last separator.
std::vector<Listed> Expected(const std::string& archive, bool solid7z) {
  std::vector<Listed> out;
  const auto items = ListWith7z(archive);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const SltItem& item = items[i];
    if (item.folder == "+" || item.size == "0") continue;
    Listed e{};
    e.method = solid7z ? "7zip_s/7" : "7zip";
    e.position = static_cast<std::uint32_t>(i);
    e.filesize = static_cast<std::uint32_t>(std::stoull(item.size.empty() ? "0" : item.size));
    e.compsize = static_cast<std::uint32_t>(std::stoull(item.packedSize.empty() ? "0" : item.packedSize));
    e.crc = item.crc.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(item.crc, nullptr, 16));
    e.timestamp = LocalTextToTimestamp(item.modified);
    std::string path = item.path;
    for (char& c : path)
      if (c == '/') c = '\\';
    const auto cut = path.rfind('\\');
    e.path = cut == std::string::npos ? "" : path.substr(0, cut + 1);
    e.name = cut == std::string::npos ? path : path.substr(cut + 1);
    out.push_back(e);
  }
  return out;
}

void ExpectSameListing(const std::vector<Listed>& got, const std::vector<Listed>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].path + want[i].name);
    EXPECT_EQ(got[i].method, want[i].method);
    EXPECT_EQ(got[i].position, want[i].position);
    EXPECT_EQ(got[i].filesize, want[i].filesize);
    EXPECT_EQ(got[i].compsize, want[i].compsize);
    EXPECT_EQ(got[i].crc, want[i].crc);
    EXPECT_EQ(got[i].timestamp, want[i].timestamp);
    EXPECT_EQ(got[i].path, want[i].path);
    EXPECT_EQ(got[i].name, want[i].name);
  }
}

const std::map<std::string, std::string> kPictures = {
    {"cover.png", NoiseBytes(3000, 1)},
    {"pages/001.jpg", NoiseBytes(20000, 2)},
    {"pages/002.jpg", NoiseBytes(1, 3)},
    {"pages/deep/er/003.jpg", std::string(5000, 'a')},
    {"empty.txt", ""},
    {"ニュース/写真.jpg", NoiseBytes(700, 4)},
};

struct KindCase {
  const char* label;
  const char* file;
  std::vector<std::string> switches;
  bool solid7z;
};

class ListingAgrees : public ::testing::TestWithParam<KindCase> {};

TEST_P(ListingAgrees, With7zList) {
  const KindCase& c = GetParam();
  TempFolder tmp;
  const std::string archive = tmp / c.file;
  MakeArchive(archive, tmp / "src", kPictures, c.switches);
  ExpectSameListing(ListBoth(archive), Expected(archive, c.solid7z));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ListingAgrees,
                         ::testing::Values(KindCase{"solid7z", "a.7z", {"-ms=on"}, true},
                                           KindCase{"plain7z", "a.7z", {"-ms=off"}, false},
                                           KindCase{"zip", "a.zip", {"-tzip"}, false},
                                           KindCase{"tar", "a.tar", {"-ttar"}, false},
                                           KindCase{"encryptedData", "a.7z", {"-ms=off", "-psecret"}, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// The solid marker follows the format the engine opened, whatever the name:
// a solid 7z is marked '7' (and the solid7z switch decides its route) as a
// .cb7, under another comic-book name and under another format's name; a
// .cbr that is a zip lists as the zip it is.
TEST(Listing, TheSolidMarkerFollowsTheFormatNotTheName) {
  TempFolder tmp;
  MakeArchive(tmp / "book.7z", tmp / "src", kPictures, {"-ms=on"});
  const std::size_t count = ListBoth(tmp / "book.7z").size();
  ASSERT_GT(count, 1u);
  for (const char* name : {"book.cb7", "book.cbz", "book.zip"}) {
    const std::string archive = tmp / name;
    std::filesystem::copy_file(tmp / "book.7z", archive);
    const auto listed = ListBoth(archive);
    ASSERT_EQ(listed.size(), count) << name;
    for (const Listed& l : listed) EXPECT_EQ(l.method, "7zip_s/7") << name;
  }
  MakeArchive(tmp / "zipped.zip", tmp / "src2", kPictures, {"-tzip"});
  std::filesystem::rename(tmp / "zipped.zip", tmp / "zipped.cbr");
  const auto listed = ListBoth(tmp / "zipped.cbr");
  ASSERT_EQ(listed.size(), count);
  for (const Listed& l : listed) EXPECT_EQ(l.method, "7zip");
}

// An item stored without a modification time has no time to convert.
TEST(Listing, ItemWithoutAModificationTimeHasTimestampMinusOne) {
  TempFolder tmp;
  const std::string archive = tmp / "a.7z";
  MakeArchive(archive, tmp / "src", {{"a.txt", "hello"}}, {"-mtm=off"});
  const auto listed = ListBoth(archive);
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed[0].timestamp, -1);
}

TEST(Listing, NamesLongerThanTheRecordHolds) {
  TempFolder tmp;
  const std::string longLast(250, 'n');
  std::string deepFolder;
  while (deepFolder.size() < 200) deepFolder += "folder_of_ten/";
  const std::string archive = tmp / "long.7z";
  MakeArchive(archive, tmp / "src", {{longLast, "x"}, {deepFolder + "a.txt", "y"}, {"ok.txt", "z"}}, {});
  const auto listed = ListBoth(archive);
  ASSERT_EQ(listed.size(), 2U);  // the item whose folder part reaches 200 characters is left out
  std::map<std::string, std::string> byName;
  for (const Listed& l : listed) byName[l.name] = l.path;
  EXPECT_TRUE(byName.count(longLast.substr(0, 199)));
  EXPECT_TRUE(byName.count("ok.txt"));
}

TEST(Listing, RarFixtures) {
  const std::string dir = TAVU_FIXTURES_DIR "/rar/";
  const auto solid = ListBoth(dir + "read_format_rar5_solid.rar");
  ASSERT_FALSE(solid.empty());
  EXPECT_EQ(solid[0].method, "7zip_s/R");
  ExpectSameListing(ListBoth(dir + "read_format_rar.rar"), Expected(dir + "read_format_rar.rar", false));
  const auto volumes = ListBoth(dir + "read_format_rar_multivolume.part0001.rar");
  EXPECT_FALSE(volumes.empty());
}

// ---- the outer layer and the cache ----

TEST(ListingContract, FlagWordInputKind) {
  TempFolder tmp;
  const std::string archive = tmp / "a.7z";
  MakeArchive(archive, tmp / "src", {{"a.txt", "hello"}}, {});
  host::Plugin& p = PluginUnderTest();
  // The handle variable is set whatever the answer: null for a kind not served.
  void* const sentinel = reinterpret_cast<void*>(0x1234);
  for (std::uint32_t flag : {2U, 7U}) {  // 1 is an image in memory
    host::HLOCAL listing = sentinel;
    EXPECT_EQ(p.getArchiveInfo(archive.c_str(), 0, flag, &listing), -1);
    EXPECT_EQ(listing, nullptr);
    listing = sentinel;
    EXPECT_EQ(p.getArchiveInfoW(Wide(archive).c_str(), 0, flag, &listing), -1);
    EXPECT_EQ(listing, nullptr);
    host::fileInfo info{};
    EXPECT_EQ(p.getFileInfo(archive.c_str(), 0, "a.txt", flag, &info), -1);
  }
  host::HLOCAL listing = nullptr;
  ASSERT_EQ(p.getArchiveInfo(Narrow(archive).c_str(), 0, 0x80, &listing), 0);  // bits outside both masks are ignored
  EXPECT_EQ(Records<host::fileInfo>(listing).size(), 1U);
  platform::LocalRelease(listing);
}

TEST(ListingContract, FileInfoByNameAndMissingItems) {
  TempFolder tmp;
  const std::string archive = tmp / "a.7z";
  MakeArchive(archive, tmp / "src", {{"docs/img/a.png", "png"}, {"b.txt", "bb"}}, {});
  host::Plugin& p = PluginUnderTest();
  host::fileInfo info{};
  // Not cached yet: the listing is built by this call, so a missing name is -1 ...
  const std::string source = Narrow(archive);
  EXPECT_EQ(p.getFileInfo(source.c_str(), 0, "nope.txt", 0, &info), -1);
  // ... and 2 once the cache answers.
  EXPECT_EQ(p.getFileInfo(source.c_str(), 0, "nope.txt", 0, &info), 2);
  ASSERT_EQ(p.getFileInfo(source.c_str(), 0, "DOCS\\img\\A.PNG", 0, &info), 0);
  EXPECT_EQ(Field(info.filename), "a.png");
  EXPECT_EQ(Field(info.path), "docs\\img\\");
  EXPECT_EQ(info.filesize, 3U);
  EXPECT_EQ(p.getFileInfo(source.c_str(), 0, "docs/img/a.png", 0, &info), 2);  // slashes are not backslashes

  host::fileInfoW wideInfo{};
  EXPECT_EQ(p.getFileInfoW(Wide(archive).c_str(), 0, u"missing", 0, &wideInfo), -1);
  EXPECT_EQ(p.getFileInfoW(Wide(archive).c_str(), 0, u"missing", 0, &wideInfo), 2);  // the wide cache answers
  ASSERT_EQ(p.getFileInfoW(Wide(archive).c_str(), 0, u"b.TXT", 0, &wideInfo), 0);
  EXPECT_EQ(wideInfo.filesize, 2U);

  // A requested name longer than the record's name field: not found, and
  // nothing written past the host's record.
  const std::string longName(1000, 'q');
  struct {
    host::fileInfo info;
    unsigned char guard[64];
  } guarded{};
  std::memset(guarded.guard, 0xAB, sizeof guarded.guard);
  EXPECT_EQ(p.getFileInfo(source.c_str(), 0, longName.c_str(), 0, &guarded.info), 2);
  for (unsigned char g : guarded.guard) ASSERT_EQ(g, 0xAB);
}

TEST(ListingContract, ListingAfterAReplaceDescribesTheNewFile) {
  TempFolder tmp;
  const std::string first = tmp / "first.7z";
  MakeArchive(first, tmp / "src", {{"a.txt", "one"}}, {});
  ASSERT_EQ(ListBoth(first).size(), 1U);
  // Replace the file: the listing kept of the old one is not handed out.
  std::filesystem::remove(first);
  MakeArchive(first, tmp / "src2", {{"a.txt", "one"}, {"b.txt", "two"}}, {});
  EXPECT_EQ(ListBoth(first).size(), 2U);
  // Sixteen other listings reuse every slot; the next request rebuilds it.
  for (int i = 0; i < 16; ++i) {
    const std::string other = tmp / ("other" + std::to_string(i) + ".7z");
    MakeArchive(other, tmp / ("o" + std::to_string(i)), {{"x.txt", "x"}}, {});
    ASSERT_EQ(ListBoth(other).size(), 1U);
  }
  EXPECT_EQ(ListBoth(first).size(), 2U);
}

TEST(ListingContract, CacheKeysIgnoreCaseAsEachFormCompares) {
  if constexpr (!kTargetWindows) GTEST_SKIP() << "file names keep their case on Linux";
  TempFolder tmp;
  const std::string archive = tmp / "Émile.7z";
  MakeArchive(archive, tmp / "src", {{"a.txt", "one"}}, {});
  ASSERT_EQ(ListBoth(archive).size(), 1U);
  // With the file gone only the cache can answer.
  std::filesystem::remove(std::filesystem::u8path(archive));
  host::Plugin& p = PluginUnderTest();
  const std::string asciiOnly = tmp / "ÉMILE.7Z";
  const std::string nonAscii = tmp / "émile.7z";
  host::HLOCAL listing = nullptr;
  EXPECT_EQ(p.getArchiveInfo(Narrow(asciiOnly).c_str(), 0, 0, &listing), 0);
  platform::LocalRelease(listing);
  EXPECT_EQ(p.getArchiveInfo(Narrow(nonAscii).c_str(), 0, 0, &listing), 0);  // the locale-aware comparison folds É
  platform::LocalRelease(listing);
  EXPECT_EQ(p.getArchiveInfoW(Wide(asciiOnly).c_str(), 0, 0, &listing), 0);
  platform::LocalRelease(listing);
  EXPECT_EQ(p.getArchiveInfoW(Wide(nonAscii).c_str(), 0, 0, &listing), 6);  // folds A-Z only
  EXPECT_EQ(listing, nullptr);
}

// On Linux another case names another file: two archives whose names differ
// only in case are each listed and read as themselves, in both forms, while
// the other one's listing is cached.
TEST(ListingContract, CacheKeysKeepTheCaseOfLinuxFileNames) {
  if constexpr (kTargetWindows) GTEST_SKIP() << "Windows file names ignore case";
  TempFolder tmp;
  struct Archive {
    std::string path;
    std::map<std::string, std::string> items;
  };
  const Archive archives[] = {{tmp / "A.7z", {{"upper.txt", "UPPER"}}},
                              {tmp / "a.7z", {{"lower.txt", "lower case"}, {"second.txt", "2"}}}};
  for (const Archive& a : archives) MakeArchive(a.path, a.path + ".src", a.items, {});
  host::Plugin& p = PluginUnderTest();
  for (const char* round : {"listed anew", "answered from the cache"}) {
    for (const Archive& a : archives) {
      SCOPED_TRACE(a.path + ", " + round);
      const std::vector<Listed> listed = ListBoth(a.path);
      ASSERT_EQ(listed.size(), a.items.size());
      for (const Listed& item : listed) {
        ASSERT_EQ(a.items.count(item.name), 1U) << item.name;
        const std::string& bytes = a.items.at(item.name);
        host::HLOCAL narrow = nullptr, wide = nullptr;
        ASSERT_EQ(p.getFile(Narrow(a.path).c_str(), item.position, &narrow, 0x100, nullptr, 0), 0);
        EXPECT_EQ(std::string(static_cast<const char*>(narrow), bytes.size()), bytes);
        platform::LocalRelease(narrow);
        ASSERT_EQ(p.getFileW(Wide(a.path).c_str(), item.position, &wide, 0x100, nullptr, 0), 0);
        EXPECT_EQ(std::string(static_cast<const char*>(wide), bytes.size()), bytes);
        platform::LocalRelease(wide);
      }
    }
  }
}

// ---- bad input ----

// A host that passes no place for the answer gets the failure value instead
// of a crash, and a good archive in every case.
TEST(ListingBadInput, NullOutPointersGiveTheFailureValue) {
  TempFolder tmp;
  const std::string archive = tmp / "a.7z";
  MakeArchive(archive, tmp / "src", {{"a.txt", "hello"}}, {});
  host::Plugin& p = PluginUnderTest();
  EXPECT_EQ(p.getArchiveInfo(archive.c_str(), 0, 0, nullptr), 8);
  EXPECT_EQ(p.getArchiveInfoW(Wide(archive).c_str(), 0, 0, nullptr), 8);
  EXPECT_EQ(p.getFileInfo(archive.c_str(), 0, "a.txt", 0, nullptr), 8);
  EXPECT_EQ(p.getFileInfoW(Wide(archive).c_str(), 0, u"a.txt", 0, nullptr), 8);
  // Memory mode has no handle variable; file mode no folder (not the root).
  for (std::uint32_t flag : {0x000U, 0x100U, 0x700U}) {
    EXPECT_EQ(p.getFile(archive.c_str(), 0, nullptr, flag, nullptr, 0), 8);
    EXPECT_EQ(p.getFileW(Wide(archive).c_str(), 0, nullptr, flag, nullptr, 0), 8);
  }
  // An empty folder name in file mode is no folder either.
  EXPECT_EQ(p.getFile(archive.c_str(), 0, const_cast<char*>(""), 0, nullptr, 0), 8);
  EXPECT_EQ(p.getFileW(Wide(archive).c_str(), 0, const_cast<char16_t*>(u""), 0, nullptr, 0), 8);
  // The flag check still comes first.
  EXPECT_EQ(p.getArchiveInfo(archive.c_str(), 0, 2, nullptr), -1);
}

TEST(ListingBadInput, EveryCaseGivesAFileReadErrorAndANullHandle) {
  TempFolder tmp;
  const std::string good = tmp / "good.7z";
  std::map<std::string, std::string> files;
  for (int i = 0; i < 20; ++i) files["f" + std::to_string(i) + ".bin"] = NoiseBytes(4000, i);
  MakeArchive(good, tmp / "src", files, {"-ms=on"});
  const std::string bytes = ReadFile(good);
  WriteFile(tmp / "truncated.7z", bytes.substr(0, bytes.size() / 2));
  WriteFile(tmp / "text.7z", "this is not an archive at all\n");
  WriteFile(tmp / "empty.7z", "");
  MakeFolders(tmp / "folder.7z");
  MakeArchive(tmp / "hidden.7z", tmp / "src2", {{"secret.txt", "s"}}, {"-mhe=on", "-psecret"});
  const std::string longSource = tmp.path() + "/" + std::string(300, 'L') + ".7z";

  host::Plugin& p = PluginUnderTest();
  for (const std::string& source :
       {tmp / "missing.7z", tmp / "folder.7z", tmp / "text.7z", tmp / "empty.7z", tmp / "hidden.7z", longSource,
        tmp / "truncated.7z"}) {
    SCOPED_TRACE(source);
    host::HLOCAL listing = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(p.getArchiveInfo(Narrow(source).c_str(), 0, 0, &listing), 6);
    EXPECT_EQ(listing, nullptr);
    listing = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(p.getArchiveInfoW(Wide(source).c_str(), 0, 0, &listing), 6);
    EXPECT_EQ(listing, nullptr);
  }
}

// A narrow name that is no text in the code page cannot be converted to
// open the file: the barrier's 8, and the handle stays null. Linux's narrow
// code page is UTF-8; a Windows code page takes every byte.
TEST(ListingBadInput, SourceInvalidInTheCodePageIsAnInternalError) {
  if constexpr (kTargetWindows) GTEST_SKIP() << "every byte is text in a Windows code page";
  TempFolder tmp;
  const std::string source = tmp.path() + "/bad\xff\xfe.7z";
  host::HLOCAL listing = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(PluginUnderTest().getArchiveInfo(source.c_str(), 0, 0, &listing), 8);
  EXPECT_EQ(listing, nullptr);
}

TEST(ListingBadInput, DamagedArchivesNeverCrash) {
  TempFolder tmp;
  const std::string good = tmp / "good.7z";
  std::map<std::string, std::string> files;
  for (int i = 0; i < 10; ++i) files["f" + std::to_string(i) + ".bin"] = NoiseBytes(3000, i);
  MakeArchive(good, tmp / "src", files, {});
  const std::string bytes = ReadFile(good);
  host::Plugin& p = PluginUnderTest();
  // Flip bytes at spread-out places, the headers at the end included.
  for (std::size_t at : {std::size_t{0}, std::size_t{12}, std::size_t{40}, bytes.size() / 2, bytes.size() - 60,
                         bytes.size() - 20, bytes.size() - 3}) {
    std::string damaged = bytes;
    for (std::size_t k = at; k < at + 4 && k < damaged.size(); ++k) damaged[k] = static_cast<char>(~damaged[k]);
    const std::string path = tmp / ("damaged" + std::to_string(at) + ".7z");
    WriteFile(path, damaged);
    host::HLOCAL listing = nullptr;
    const int code = p.getArchiveInfo(Narrow(path).c_str(), 0, 0, &listing);
    EXPECT_TRUE(code == 0 || code == 6) << code;
    if (code == 0) {
      EXPECT_LE(Records<host::fileInfo>(listing).size(), files.size());
      platform::LocalRelease(listing);
    } else {
      EXPECT_EQ(listing, nullptr);
    }
  }
}

}  // namespace
