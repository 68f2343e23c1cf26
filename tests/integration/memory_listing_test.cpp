// The listing exports with an archive image in memory (input kind 1): the
// records must be those of the same archive listed by name, byte for byte,
// and every image the codes of the same bytes in a file. The image belongs
// to the host and is only lent for the call.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "platform/memory.h"
#include "tests/support/archive_maker.h"
#include "tests/support/image_listing.h"
#include "tests/support/plugin_under_test.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

using namespace testing_support;

namespace {

constexpr std::uint32_t kImage = kImageInput;

Listing ListByName(const std::string& archive) { return testing_support::ListByName(PluginUnderTest(), archive); }
Listing ListImage(const void* image, std::int32_t length) {
  return testing_support::ListImage(PluginUnderTest(), image, length);
}

// The image in a block of its own, so that a read past its end is a read
// past an allocation (which ASan reports).
Listing ListImage(const std::string& bytes) {
  void* image = std::malloc(bytes.size() + 1);
  std::memcpy(image, bytes.data(), bytes.size());
  const Listing l = ListImage(image, static_cast<std::int32_t>(bytes.size()));
  std::free(image);
  return l;
}

// The name the listing from memory gives an item whose name the engine
// derives from the archive's file name.
template <class Record>
void RenameDerivedItems(std::string* block, const std::string& derived) {
  for (std::size_t at = 0; at + sizeof(Record) <= block->size(); at += sizeof(Record)) {
    auto* r = reinterpret_cast<Record*>(&(*block)[at]);
    std::size_t n = 0;
    while (n < derived.size() && r->filename[n] == derived[n]) ++n;  // ASCII names
    if (r->method[0] == 0 || n != derived.size() || r->filename[n] != 0) continue;
    std::memset(r->filename, 0, sizeof r->filename);
    const std::string fixed = "[Content]";
    std::copy(fixed.begin(), fixed.end(), r->filename);
  }
}

// A gzip member without a stored name: the engine names it after the file.
void MakeNamelessGzip(const std::string& gz, const std::string& content) {
  WriteFile(gz + ".in", content);
  const ToolResult r =
      RunTool({"/bin/sh", "-c", ToolPathsIn("/usr/bin/7z a -bd -y -tgzip -si '" + gz + "' < '" + gz + ".in'")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

const std::map<std::string, std::string> kPictures = {
    {"cover.png", NoiseBytes(3000, 1)},
    {"pages/001.jpg", NoiseBytes(20000, 2)},
    {"pages/deep/er/003.jpg", std::string(5000, 'a')},
    {"empty.txt", ""},
    {"ニュース/写真.jpg", NoiseBytes(700, 4)},
    {"Ärger/çà.png", NoiseBytes(900, 5)},
};

struct KindCase {
  const char* label;
  const char* file;
  std::vector<std::string> switches;
};

class ImageListing : public ::testing::TestWithParam<KindCase> {};

TEST_P(ImageListing, SameRecordsAsByName) {
  const KindCase& c = GetParam();
  TempFolder tmp;
  const std::string archive = tmp / c.file;
  MakeArchive(archive, tmp / "src", kPictures, c.switches);
  const Listing byName = ListByName(archive);
  ASSERT_EQ(byName.code, 0);
  ASSERT_GT(byName.wide.size(), sizeof(host::fileInfoW));
  ExpectSame(ListImage(ReadFile(archive)), byName);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ImageListing,
                         ::testing::Values(KindCase{"solid7z", "a.7z", {"-ms=on"}},
                                           KindCase{"zipNonAsciiNames", "a.zip", {"-tzip"}},
                                           KindCase{"plain7z", "a.7z", {"-ms=off"}},
                                           KindCase{"encryptedData", "a.7z", {"-ms=off", "-psecret"}}),
                         [](const auto& info) { return std::string(info.param.label); });

// The solid marker follows the format found in the image: the '7' a solid 7z
// gets when its file name ends in .7z.
TEST(ImageListingSolid, SolidSevenZipCarriesTheSevenMarker) {
  TempFolder tmp;
  const std::string archive = tmp / "a.7z";
  MakeArchive(archive, tmp / "src", kPictures, {"-ms=on"});
  const Listing l = ListImage(ReadFile(archive));
  ASSERT_EQ(l.code, 0);
  const auto* first = reinterpret_cast<const host::fileInfoW*>(l.wide.data());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first->method), 8), std::string("7zip_s\0" "7", 8));
}

// A gzip whose member name is stored lists the same as by name; one whose
// name the engine derives from the file name (x.txt.gz holds x.txt) has no
// file name to derive it from and is listed as "[Content]". A tarball lists
// its members, as by name, whether the gzip names the tar or not (an image's
// first header tells).
TEST(ImageListingGzip, StoredNameAsByNameDerivedNameFixed) {
  TempFolder tmp;
  MakeArchive(tmp / "a.tar", tmp / "src", kPictures, {"-ttar"});
  MakeArchive(tmp / "named.txt.gz", tmp / "src", {{"a.txt", ReadFile(tmp / "a.tar")}}, {"-tgzip"});
  const Listing named = ListByName(tmp / "named.txt.gz");
  ASSERT_EQ(named.code, 0);
  ASSERT_NE(named.wide.find(std::string("a\0.\0t\0x\0t\0\0", 12)), std::string::npos) << "the stored name";
  ExpectSame(ListImage(ReadFile(tmp / "named.txt.gz")), named);

  MakeNamelessGzip(tmp / "book.txt.gz", std::string(100000, 'b'));
  Listing nameless = ListByName(tmp / "book.txt.gz");
  ASSERT_EQ(nameless.code, 0);
  const std::string before = nameless.wide;
  RenameDerivedItems<host::fileInfo>(&nameless.narrow, "book.txt");
  RenameDerivedItems<host::fileInfoW>(&nameless.wide, "book.txt");
  ASSERT_NE(nameless.wide, before) << "the engine no longer derives the name";
  ExpectSame(ListImage(ReadFile(tmp / "book.txt.gz")), nameless);

  const Listing tar = ListByName(tmp / "a.tar");
  MakeArchive(tmp / "a.tar.gz", tmp.path(), {}, {"-tgzip", "a.tar"});
  MakeNamelessGzip(tmp / "b.tar.gz", ReadFile(tmp / "a.tar"));
  for (const char* tarball : {"a.tar.gz", "b.tar.gz"}) {
    SCOPED_TRACE(tarball);
    ExpectSame(ListByName(tmp / tarball), tar);
    ExpectSame(ListImage(ReadFile(tmp / tarball)), tar);
  }
}

// GetFileInfo from memory answers as by name, by name and by position; every
// request builds its listing, so a missing item is -1 every time (a cached
// listing would give 2 the second time).
TEST(ImageFileInfo, AnswersAsByNameAndIsNeverCached) {
  TempFolder tmp;
  const std::string archive = tmp / "a.7z";
  MakeArchive(archive, tmp / "src", {{"docs/img/a.png", "png"}, {"b.txt", "bb"}}, {});
  const std::string bytes = ReadFile(archive);
  host::Plugin& p = PluginUnderTest();
  host::fileInfo want{}, got{};
  ASSERT_EQ(p.getFileInfo(Narrow(archive).c_str(), 0, "DOCS\\img\\a.PNG", 0, &want), 0);
  ASSERT_EQ(p.getFileInfo(bytes.data(), static_cast<std::int32_t>(bytes.size()), "DOCS\\img\\a.PNG", kImage, &got), 0);
  EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
  host::fileInfoW wantW{}, gotW{};
  wantW.position = gotW.position = want.position;
  ASSERT_EQ(p.getFileInfoW(Wide(archive).c_str(), 0, u"", 0, &wantW), 0);
  ASSERT_EQ(p.getFileInfoW(reinterpret_cast<const char16_t*>(bytes.data()), static_cast<std::int32_t>(bytes.size()),
                           u"", kImage, &gotW),
            0);
  EXPECT_EQ(std::memcmp(&gotW, &wantW, sizeof gotW), 0);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(p.getFileInfo(bytes.data(), static_cast<std::int32_t>(bytes.size()), "nope.txt", kImage, &got), -1);
    EXPECT_EQ(p.getFileInfoW(reinterpret_cast<const char16_t*>(bytes.data()), static_cast<std::int32_t>(bytes.size()),
                             u"nope.txt", kImage, &gotW),
              -1);
  }
}

// The same address holding another archive on the next call gives that
// archive's listing: nothing is remembered of an image.
TEST(ImageListingCache, SameAddressOtherArchiveIsListedAfresh) {
  TempFolder tmp;
  MakeArchive(tmp / "one.7z", tmp / "src1", {{"one.txt", "1"}}, {});
  MakeArchive(tmp / "two.7z", tmp / "src2", {{"two.txt", "22"}, {"three.txt", "333"}}, {});
  const std::string one = ReadFile(tmp / "one.7z"), two = ReadFile(tmp / "two.7z");
  std::vector<char> image(one.size() + two.size());
  std::memcpy(image.data(), one.data(), one.size());
  ExpectSame(ListImage(image.data(), static_cast<std::int32_t>(one.size())), ListByName(tmp / "one.7z"));
  std::memcpy(image.data(), two.data(), two.size());
  ExpectSame(ListImage(image.data(), static_cast<std::int32_t>(two.size())), ListByName(tmp / "two.7z"));
}

// Items of an image cannot be asked for: only a listing is served from memory.
TEST(ImageInput, GetFileStaysNotImplemented) {
  TempFolder tmp;
  const std::string archive = tmp / "a.7z";
  MakeArchive(archive, tmp / "src", {{"a.txt", "hello"}}, {});
  const std::string bytes = ReadFile(archive);
  host::Plugin& p = PluginUnderTest();
  const auto length = static_cast<std::int32_t>(bytes.size());
  for (std::uint32_t flag : {kImage, kImage | 0x100U, kImage | 0x700U}) {
    host::HLOCAL item = nullptr;
    EXPECT_EQ(p.getFile(bytes.data(), 0, &item, flag, nullptr, 0), -1);
    EXPECT_EQ(p.getFileW(reinterpret_cast<const char16_t*>(bytes.data()), 0, &item, flag, nullptr, 0), -1);
    EXPECT_EQ(item, nullptr);
  }
  // The other reserved kinds stay unserved by every export.
  for (std::uint32_t flag : {2U, 3U, 7U}) {
    host::HLOCAL listing = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(p.getArchiveInfo(bytes.data(), length, flag, &listing), -1);
    EXPECT_EQ(listing, nullptr);  // set whatever the answer
    host::fileInfo info{};
    EXPECT_EQ(p.getFileInfo(bytes.data(), length, "a.txt", flag, &info), -1);
  }
}

// Archives whose readers look at the end first (7z, zip) and at the start
// (tar.gz), whole and cut short, each ending against a page no one may read:
// a read past the length given faults.
TEST(GuardedImageListing, NoReadPastTheLengthGiven) {
  TempFolder tmp;
  std::map<std::string, std::string> files;
  for (int i = 0; i < 8; ++i) files["p" + std::to_string(i) + ".jpg"] = NoiseBytes(5000 + 997 * i, 20 + i);
  MakeArchive(tmp / "solid.7z", tmp / "src", files, {"-ms=on"});
  MakeArchive(tmp / "plain.zip", tmp / "src", files, {"-tzip"});
  MakeArchive(tmp / "a.tar", tmp / "src", files, {"-ttar"});
  MakeArchive(tmp / "a.tar.gz", tmp.path(), {}, {"-tgzip", "a.tar"});
  for (const char* name : {"solid.7z", "plain.zip", "a.tar.gz"}) {
    const std::string whole = ReadFile(tmp / name);
    for (std::size_t length : {whole.size(), whole.size() - 1, whole.size() / 2, std::size_t{1}}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(length));
      const std::string bytes = whole.substr(0, length);
      const std::string file = tmp / ("cut_" + std::to_string(length) + "_" + name);
      WriteFile(file, bytes);
      const GuardedImage image(bytes);
      ExpectSame(ListImage(image.data(), image.length()), ListByName(file));
    }
  }
}

// The image's pages are gone the moment the call returns, while the module
// goes on serving the same archive by name through the solid route.
TEST(GuardedImageListing, ImageReleasedRightAfterTheCall) {
  TempFolder tmp;
  std::map<std::string, std::string> files;
  for (int i = 0; i < 5; ++i) files["p" + std::to_string(i) + ".jpg"] = NoiseBytes(30000, 40 + i);
  MakeArchive(tmp / "solid.7z", tmp / "src", files, {"-ms=on"});
  const Listing want = ListByName(tmp / "solid.7z");
  for (int round = 0; round < 3; ++round) {
    GuardedImage image(ReadFile(tmp / "solid.7z"));
    host::HLOCAL block = nullptr;
    const int code = PluginUnderTest().getArchiveInfoW(reinterpret_cast<const char16_t*>(image.data()),
                                                       image.length(), kImage, &block);
    image.Release();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(TakeBlock<host::fileInfoW>(block) == want.wide);
    for (std::int32_t position = 0; position < 5; ++position) {
      host::HLOCAL item = nullptr;
      EXPECT_EQ(PluginUnderTest().getFile(Narrow(tmp / "solid.7z").c_str(), position, &item, 0x100, nullptr, 0), 0);
      platform::LocalRelease(item);
    }
  }
}

// ---- bad input: every image gets the code its bytes get from a file ----

struct BadImage {
  const char* label;
  const char* extension;  // of the file: the format the bytes come from, which the solid marker follows
  std::string bytes;      // written to the file for the expected code
  std::int32_t length;    // handed to the exports
  bool nullAddress;
};

TEST(ImageBadInput, CodeOfTheSameBytesInAFile) {
  TempFolder tmp;
  std::map<std::string, std::string> files;
  for (int i = 0; i < 12; ++i) files["f" + std::to_string(i) + ".bin"] = NoiseBytes(3000, i);
  MakeArchive(tmp / "good.7z", tmp / "src", files, {"-ms=on"});
  MakeArchive(tmp / "good.zip", tmp / "src", files, {"-tzip"});
  const std::string good = ReadFile(tmp / "good.7z"), zip = ReadFile(tmp / "good.zip");
  const auto flipped = [&](const std::string& bytes, std::size_t at) {
    std::string damaged = bytes;
    for (std::size_t k = at; k < at + 4 && k < damaged.size(); ++k) damaged[k] = static_cast<char>(~damaged[k]);
    return damaged;
  };
  const auto whole = [](const std::string& bytes) { return static_cast<std::int32_t>(bytes.size()); };
  const std::vector<BadImage> cases = {
      {"lengthZero", "", "", 0, false},
      {"lengthNegative", "", "", -5, false},
      {"lengthMostNegative", "", "", INT32_MIN, false},
      {"nullAddress", "", "", whole(good), true},
      {"nullAddressNoLength", "", "", 0, true},
      {"cutShort", ".7z", good.substr(0, good.size() / 2), whole(good) / 2, false},
      {"cutToTheSignature", ".7z", good.substr(0, 6), 6, false},
      {"zipCutShort", ".zip", zip.substr(0, zip.size() - 30), whole(zip) - 30, false},
      {"notAnArchive", "", "this is not an archive at all\n", 30, false},
      {"damagedStart", ".7z", flipped(good, 12), whole(good), false},
      {"damagedMiddle", ".7z", flipped(good, good.size() / 2), whole(good), false},
      {"damagedHeader", ".7z", flipped(good, good.size() - 20), whole(good), false},
      {"damagedZipDirectory", ".zip", flipped(zip, zip.size() - 40), whole(zip), false},
  };
  for (const BadImage& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string file = tmp / (std::string(c.label) + c.extension);
    WriteFile(file, c.bytes);
    const Listing fromFile = ListByName(file);
    // An image cut from a longer archive is handed over inside the whole of
    // it, so that only the length keeps the reads within the bytes given.
    std::string source = c.bytes;
    for (const std::string* whole : {&good, &zip})
      if (whole->compare(0, c.bytes.size(), c.bytes) == 0) source = *whole;
    const Listing fromImage = c.nullAddress ? ListImage(nullptr, c.length) : ListImage(source.data(), c.length);
    ExpectSame(fromImage, fromFile);
  }
}

// Host threads that free their image as soon as the call returns, while the
// module goes on working on other requests: nothing may touch a freed image
// (ASan reports any use). Solid archives are among them, whose items by name
// start the background extractor.
TEST(ImageLifetime, HostFreesTheImageRightAfterTheCall) {
  TempFolder tmp;
  std::map<std::string, std::string> files;
  for (int i = 0; i < 6; ++i) files["p" + std::to_string(i) + ".jpg"] = NoiseBytes(20000, 10 + i);
  MakeArchive(tmp / "solid.7z", tmp / "src", files, {"-ms=on"});
  MakeArchive(tmp / "plain.zip", tmp / "src", files, {"-tzip"});
  const std::string solid = ReadFile(tmp / "solid.7z"), zip = ReadFile(tmp / "plain.zip");
  const Listing wantSolid = ListByName(tmp / "solid.7z"), wantZip = ListByName(tmp / "plain.zip");

  std::vector<std::thread> hosts;
  std::vector<int> same(4, 0);
  for (int t = 0; t < 4; ++t) {
    hosts.emplace_back([&, t] {
      const std::string& bytes = t % 2 == 0 ? solid : zip;
      const Listing& want = t % 2 == 0 ? wantSolid : wantZip;
      int agreed = 0;
      for (int round = 0; round < 3; ++round) {
        char* image = static_cast<char*>(std::malloc(bytes.size()));
        std::memcpy(image, bytes.data(), bytes.size());
        host::HLOCAL block = nullptr;
        const int code =
            PluginUnderTest().getArchiveInfoW(reinterpret_cast<const char16_t*>(image),
                                              static_cast<std::int32_t>(bytes.size()), kImage, &block);
        std::memset(image, 0xEE, bytes.size());
        std::free(image);
        if (code == 0 && TakeBlock<host::fileInfoW>(block) == want.wide) ++agreed;
      }
      same[static_cast<std::size_t>(t)] = agreed;
    });
  }
  // Meanwhile the items of the solid archive by name, through the solid route.
  for (std::int32_t position = 0; position < 6; ++position) {
    host::HLOCAL item = nullptr;
    EXPECT_EQ(PluginUnderTest().getFile(Narrow(tmp / "solid.7z").c_str(), position, &item, 0x100, nullptr, 0), 0);
    platform::LocalRelease(item);
  }
  for (std::thread& h : hosts) h.join();
  for (int agreed : same) EXPECT_EQ(agreed, 3);
}

}  // namespace
