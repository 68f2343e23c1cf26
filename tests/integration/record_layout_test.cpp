// The records as the hosts' convention lays them out, written down here from
// that convention and not from the module's header: packed, the x64 host's
// position, sizes and time 8 bytes wide with 4 bytes after the CRC (448 and
// 848 bytes), the 32-bit host's 4 bytes wide (428 and 828; the Linux build
// keeps that form). The module's own listing is read byte by byte at these
// offsets, so a module whose header drifted from the convention fails here
// even when every other test, built with the same header, agrees with it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/abi.h"
#include "platform/memory.h"
#include "tests/support/archive_maker.h"
#include "tests/support/plugin_under_test.h"
#include "tests/support/temp_folder.h"
#include "tools/crc32.h"

using namespace testing_support;

namespace {

constexpr bool kX64Host = kTargetWindows && sizeof(void*) == 8;

struct Field {
  const char* name;
  std::size_t offset, width;
};

struct Layout {
  std::size_t size;
  Field method, position, compsize, filesize, timestamp, path, filename, crc;
};

// {size, method, position, compsize, filesize, timestamp, path, filename, crc}
constexpr Layout kNarrow32 = {428,
                              {"method", 0, 8},
                              {"position", 8, 4},
                              {"compsize", 12, 4},
                              {"filesize", 16, 4},
                              {"timestamp", 20, 4},
                              {"path", 24, 200},
                              {"filename", 224, 200},
                              {"crc", 424, 4}};
constexpr Layout kWide32 = {828,
                            {"method", 0, 8},
                            {"position", 8, 4},
                            {"compsize", 12, 4},
                            {"filesize", 16, 4},
                            {"timestamp", 20, 4},
                            {"path", 24, 400},
                            {"filename", 424, 400},
                            {"crc", 824, 4}};
constexpr Layout kNarrow64 = {448,
                              {"method", 0, 8},
                              {"position", 8, 8},
                              {"compsize", 16, 8},
                              {"filesize", 24, 8},
                              {"timestamp", 32, 8},
                              {"path", 40, 200},
                              {"filename", 240, 200},
                              {"crc", 440, 4}};
constexpr Layout kWide64 = {848,
                            {"method", 0, 8},
                            {"position", 8, 8},
                            {"compsize", 16, 8},
                            {"filesize", 24, 8},
                            {"timestamp", 32, 8},
                            {"path", 40, 400},
                            {"filename", 440, 400},
                            {"crc", 840, 4}};

constexpr const Layout& kNarrow = kX64Host ? kNarrow64 : kNarrow32;
constexpr const Layout& kWide = kX64Host ? kWide64 : kWide32;

// A little-endian number of `field.width` bytes (at most 8) at its offset.
std::uint64_t Number(const unsigned char* record, const Field& field) {
  std::uint64_t value = 0;
  for (std::size_t i = field.width; i-- > 0;) value = (value << 8) | record[field.offset + i];
  return value;
}

// The text of a name field up to its terminator, UTF-16 units widened or
// narrow bytes.
std::u16string Text(const unsigned char* record, const Field& field, bool wide) {
  std::u16string text;
  const std::size_t unit = wide ? 2 : 1;
  for (std::size_t i = 0; i + unit <= field.width; i += unit) {
    const char16_t c = wide ? static_cast<char16_t>(record[field.offset + i] | (record[field.offset + i + 1] << 8))
                            : static_cast<char16_t>(record[field.offset + i]);
    if (c == 0) break;
    text += c;
  }
  return text;
}

// Every field of both layouts, in order, without gap or overlap, and the
// record's size is where the last one ends (plus the x64 record's 4 bytes).
TEST(RecordLayout, TableIsContiguous) {
  for (const Layout* layout : {&kNarrow32, &kWide32, &kNarrow64, &kWide64}) {
    const Field fields[] = {layout->method,    layout->position, layout->compsize, layout->filesize,
                            layout->timestamp, layout->path,     layout->filename, layout->crc};
    std::size_t end = 0;
    for (const Field& f : fields) {
      EXPECT_EQ(f.offset, end) << f.name << " of the " << layout->size << "-byte record";
      end = f.offset + f.width;
    }
    EXPECT_EQ(layout->size, end + (layout->position.width == 8 ? 4 : 0));
  }
}

// The records the host tools are built with are the convention's.
TEST(RecordLayout, HostHeaderMatchesTheTable) {
  struct Case {
    const Layout& layout;
    std::size_t size, offsets[8], widths[8];
  };
#define TAVU_RECORD_CASE(R, L)                                                                                       \
  Case {                                                                                                             \
    L, sizeof(R),                                                                                                    \
        {offsetof(R, method), offsetof(R, position), offsetof(R, compsize), offsetof(R, filesize),                   \
         offsetof(R, timestamp), offsetof(R, path), offsetof(R, filename), offsetof(R, crc)},                        \
        {sizeof(R::method), sizeof(R::position), sizeof(R::compsize), sizeof(R::filesize), sizeof(R::timestamp),     \
         sizeof(R::path), sizeof(R::filename), sizeof(R::crc)},                                                      \
  }
  const Case cases[] = {TAVU_RECORD_CASE(host::fileInfo, kNarrow), TAVU_RECORD_CASE(host::fileInfoW, kWide)};
#undef TAVU_RECORD_CASE
  for (const Case& c : cases) {
    EXPECT_EQ(c.size, c.layout.size);
    const Field fields[] = {c.layout.method,    c.layout.position, c.layout.compsize, c.layout.filesize,
                            c.layout.timestamp, c.layout.path,     c.layout.filename, c.layout.crc};
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(c.offsets[i], fields[i].offset) << fields[i].name << " of the " << c.layout.size << "-byte record";
      EXPECT_EQ(c.widths[i], fields[i].width) << fields[i].name << " of the " << c.layout.size << "-byte record";
    }
  }
}

struct Item {
  std::string path, name, bytes;
  std::uint64_t index = 0;  // in the archive, as 7z lists it
};

class ModuleRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeArchive(archive_, tmp_ / "src", {{"sub/one.txt", items_[0].bytes}, {"two.bin", items_[1].bytes}},
                {"-ms=off"});
    const std::vector<SltItem> listed = ListWith7z(archive_);
    for (std::size_t i = 0; i < listed.size(); ++i) {
      if (listed[i].path == "sub/one.txt" || listed[i].path == "sub\\one.txt") items_[0].index = i;
      if (listed[i].path == "two.bin") items_[1].index = i;
    }
  }

  // One record, read at the table's offsets: the item at its index, with
  // its sizes, time, CRC and names, and the x64 record's padding zero.
  void ExpectRecord(const unsigned char* record, const Layout& layout, bool wide) {
    const std::time_t now = std::time(nullptr);
    const std::u16string name = Text(record, layout.filename, wide);
    const Item& item = name == u"one.txt" ? items_[0] : items_[1];
    SCOPED_TRACE(item.name + (wide ? " (wide)" : " (narrow)"));
    EXPECT_EQ(Number(record, layout.position), item.index);
    EXPECT_EQ(std::memcmp(record + layout.method.offset, "7zip\0\0\0\0", 8), 0);
    EXPECT_EQ(Number(record, layout.filesize), item.bytes.size());
    EXPECT_GT(Number(record, layout.compsize), 0u);
    const auto seconds = static_cast<std::int64_t>(Number(record, layout.timestamp));
    EXPECT_LT(seconds > now ? seconds - now : now - seconds, 2 * 86400) << "seconds since 1970: " << seconds;
    EXPECT_EQ(Number(record, layout.crc), host::Crc32(item.bytes.data(), item.bytes.size()));
    EXPECT_EQ(Text(record, layout.path, wide), std::u16string(item.path.begin(), item.path.end()));
    EXPECT_EQ(name, std::u16string(item.name.begin(), item.name.end()));
    for (std::size_t b = layout.crc.offset + layout.crc.width; b < layout.size; ++b)
      EXPECT_EQ(record[b], 0) << "padding byte " << b;
  }

  // The listing block: both items, one record each, then a closing record
  // of full size, all zero.
  void ExpectListing(const unsigned char* block, const Layout& layout, bool wide) {
    ASSERT_NE(block, nullptr);
    EXPECT_NE(Text(block, layout.filename, wide), Text(block + layout.size, layout.filename, wide));
    for (std::size_t i = 0; i < 2; ++i) ExpectRecord(block + i * layout.size, layout, wide);
    const unsigned char* closing = block + 2 * layout.size;
    for (std::size_t b = 0; b < layout.size; ++b) ASSERT_EQ(closing[b], 0) << "closing record byte " << b;
  }

  TempFolder tmp_;
  const std::string archive_ = tmp_ / "a.7z";
  Item items_[2] = {{"sub\\", "one.txt", "hello, records"}, {"", "two.bin", std::string(70000, 'x')}};
};

TEST_F(ModuleRecords, ListingsAreLaidOutAsTheHostsExpect) {
  host::Plugin& p = PluginUnderTest();
  host::HLOCAL narrow = nullptr, wide = nullptr;
  ASSERT_EQ(p.getArchiveInfo(Narrow(archive_).c_str(), 0, 0, &narrow), 0);
  ASSERT_EQ(p.getArchiveInfoW(Wide(archive_).c_str(), 0, 0, &wide), 0);
  ExpectListing(static_cast<const unsigned char*>(narrow), kNarrow, false);
  ExpectListing(static_cast<const unsigned char*>(wide), kWide, true);
  platform::LocalRelease(narrow);
  platform::LocalRelease(wide);
}

// A record the host hands in is filled within its size: the bytes past it
// (the next record of a host's array) stay as they were.
TEST_F(ModuleRecords, FileInfoFillsTheHostsRecordAndNoMore) {
  host::Plugin& p = PluginUnderTest();
  constexpr unsigned char kGuard = 0xAB;
  struct Case {
    const Layout& layout;
    bool wide;
  };
  for (const Case& c : {Case{kNarrow, false}, Case{kWide, true}}) {
    SCOPED_TRACE(c.wide ? "GetFileInfoW" : "GetFileInfo");
    std::vector<unsigned char> room(3 * c.layout.size, kGuard);
    std::memset(room.data(), 0, c.layout.size);
    const int code = c.wide ? p.getFileInfoW(Wide(archive_).c_str(), 0, u"sub\\one.txt", 0,
                                             reinterpret_cast<host::fileInfoW*>(room.data()))
                            : p.getFileInfo(Narrow(archive_).c_str(), 0, "sub\\one.txt", 0,
                                            reinterpret_cast<host::fileInfo*>(room.data()));
    ASSERT_EQ(code, 0);
    ExpectRecord(room.data(), c.layout, c.wide);
    for (std::size_t b = c.layout.size; b < room.size(); ++b) ASSERT_EQ(room[b], kGuard) << "byte " << b;
  }
}

}  // namespace
