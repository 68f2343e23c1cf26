// An item past 4 GB. Its size fits an x64 host's record, which then gets it
// in memory too; a 32-bit host's record (and the Linux one) holds 32 bits, so
// there the size field reads 0xFFFFFFFF, the item is refused in memory with
// "memory cannot be allocated" (the host could not learn the block's length),
// and it comes whole as a file. The item is a sparse file of zeros with marks
// before, just past and at the end of 4 GB, packed by 7z into a 7z of a few
// megabytes, made once for the suite.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/abi.h"
#include "platform/memory.h"
#include "tests/support/plugin_under_test.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kItemSize = 4500000000ull;
constexpr bool kRecordHoldsTheSize = sizeof(HostULong) == 8;
constexpr std::uint32_t kMemoryMode = 0x100;

struct Mark {
  std::uint64_t offset;
  const char* text;
};
constexpr Mark kMarks[] = {{0, "head"}, {(1ull << 32) + 10000, "past"}, {kItemSize - 4, "tail"}};

class BigItem : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    std::string script = "cd \"$1\" && truncate -s " + std::to_string(kItemSize) + " big.bin";
    for (const Mark& m : kMarks)
      script += " && printf " + std::string(m.text) + " | dd of=big.bin bs=1 seek=" + std::to_string(m.offset) +
                " conv=notrunc status=none";
    script += " && /usr/bin/7z a -mx1 big.7z big.bin >/dev/null && rm big.bin";
    const ToolResult r = RunTool({"/bin/sh", "-c", script, "sh", folder_->path()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static std::string Archive() { return *folder_ / "big.7z"; }

  static TempFolder* folder_;
};

TempFolder* BigItem::folder_ = nullptr;

TEST_F(BigItem, RecordSizeIsWholeWhereItsFieldHoldsItElseItsLargestValue) {
  host::Plugin& p = PluginUnderTest();
  host::HLOCAL block = nullptr;
  ASSERT_EQ(p.getArchiveInfo(Narrow(Archive()).c_str(), 0, 0, &block), 0);
  const auto* record = static_cast<const host::fileInfo*>(block);
  EXPECT_EQ(std::uint64_t{record->filesize}, kRecordHoldsTheSize ? kItemSize : 0xFFFFFFFFull);
  EXPECT_EQ(record[1].method[0], 0);
  platform::LocalRelease(block);
}

TEST_F(BigItem, ComesWholeAsAFileOnEveryTarget) {
  host::Plugin& p = PluginUnderTest();
  TempFolder out;
  const std::string folder = out.path();
  ASSERT_EQ(p.getFile(Narrow(Archive()).c_str(), 0, const_cast<char*>(Narrow(folder).c_str()), 0, nullptr, 0), 0);
  const fs::path file = fs::u8path(out / "big.bin");
  EXPECT_EQ(fs::file_size(file), kItemSize);
  std::ifstream in(file, std::ios::binary);
  for (const Mark& m : kMarks) {
    char text[4] = {};
    in.seekg(static_cast<std::streamoff>(m.offset));
    in.read(text, 4);
    EXPECT_EQ(std::string(text, 4), m.text) << "at " << m.offset;
  }
  in.close();
  fs::remove(file);
}

// Both forms in memory mode: the whole item where the record can say how
// long it is, else 4 with the host's variable untouched (nothing decoded).
TEST_F(BigItem, ComesInMemoryOnlyWhereTheRecordCanSizeIt) {
  host::Plugin& p = PluginUnderTest();
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "GetFileW" : "GetFile");
    host::HLOCAL block = nullptr;
    const int code = wide ? p.getFileW(Wide(Archive()).c_str(), 0, &block, kMemoryMode, nullptr, 0)
                          : p.getFile(Narrow(Archive()).c_str(), 0, &block, kMemoryMode, nullptr, 0);
    if constexpr (kRecordHoldsTheSize) {
      ASSERT_EQ(code, 0);
      ASSERT_NE(block, nullptr);
      const auto* bytes = static_cast<const char*>(block);
      for (const Mark& m : kMarks) EXPECT_EQ(std::memcmp(bytes + m.offset, m.text, 4), 0) << "at " << m.offset;
      EXPECT_EQ(bytes[kMarks[1].offset + 4], 0);
      platform::LocalRelease(block);
    } else {
      EXPECT_EQ(code, 4);
      EXPECT_EQ(block, nullptr);
    }
  }
}

}  // namespace
