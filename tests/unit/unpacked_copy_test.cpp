// The unpacked copy of a tarball: whatever place its bytes take (memory, a
// scratch file, memory again where no file can be made), every read gives
// back what was written, and the scratch file leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifdef __linux__
#include "tests/support/mounted_tmpfs_posix.h"
#endif

#include "engine/unpacked_copy.h"
#include "tests/support/archive_maker.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using engine::UnpackedCopy;
using testing_support::TempFolder;

std::size_t EntriesIn(const std::string& folder) {
  std::size_t n = 0;
  for (auto it = fs::directory_iterator(fs::u8path(folder)); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

// Appends `bytes` in pieces of `piece` bytes; false at the first refusal.
bool Fill(UnpackedCopy& copy, const std::string& bytes, std::size_t piece) {
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::size_t n = std::min(piece, bytes.size() - at);
    if (copy.Append(bytes.data() + at, static_cast<std::uint32_t>(n)) != engine::S_OK) return false;
  }
  return true;
}

std::string ReadAll(const UnpackedCopy& copy, std::uint32_t piece) {
  std::string out;
  std::string buffer(piece, '\0');
  for (std::uint64_t at = 0;; at += piece) {
    std::uint32_t got = 0;
    EXPECT_TRUE(copy.ReadAt(at, buffer.data(), piece, &got));
    if (got == 0) break;
    out.append(buffer.data(), got);
  }
  return out;
}

struct Case {
  const char* name;
  std::size_t inMemory, withoutFile;
  bool folder;  // a folder that takes files, or none
  bool kept;    // whether the copy takes all the bytes
};

class UnpackedCopyPlaces : public ::testing::TestWithParam<Case> {};

TEST_P(UnpackedCopyPlaces, ReadsBackWhatWasWrittenAndLeavesNothing) {
  const Case& c = GetParam();
  TempFolder tmp;
  const std::string folder = c.folder ? tmp.path() + "/" : std::string();
  const std::string bytes = testing_support::NoiseBytes(300000, 7);
  {
    UnpackedCopy copy(folder, c.inMemory, c.withoutFile);
    ASSERT_EQ(Fill(copy, bytes, 7777), c.kept);
    EXPECT_EQ(copy.Seal(), c.kept);
    EXPECT_EQ(copy.failed(), !c.kept);
    if (c.kept) {
      EXPECT_EQ(copy.size(), bytes.size());
      EXPECT_TRUE(ReadAll(copy, 4096) == bytes);
      EXPECT_TRUE(ReadAll(copy, 1000000) == bytes);
      std::uint32_t got = 1;
      char byte = 0;
      EXPECT_TRUE(copy.ReadAt(bytes.size() + 10, &byte, 1, &got));
      EXPECT_EQ(got, 0u);
    }
    // Starting again forgets the bytes, and their file.
    EXPECT_TRUE(copy.Restart());
    EXPECT_EQ(copy.size(), 0u);
    ASSERT_TRUE(Fill(copy, "again", 5));
    ASSERT_TRUE(copy.Seal());
    EXPECT_EQ(ReadAll(copy, 3), "again");
  }
  EXPECT_EQ(EntriesIn(tmp.path()), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Places, UnpackedCopyPlaces,
    ::testing::Values(Case{"InMemory", 1 << 20, 1 << 20, true, true},
                      Case{"MemoryThenFile", 100000, 1 << 20, true, true},
                      Case{"FileFromTheStart", 0, 1 << 20, true, true},
                      Case{"NoFolderStaysInMemory", 100000, 1 << 20, false, true},
                      Case{"NoFolderTooBig", 100000, 200000, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

#ifdef __linux__
// A folder that fills while the copy is written behind the decode: the copy
// fails (at a later append or at the seal), and leaves nothing.
TEST(UnpackedCopyFaults, AFullFolderFailsTheCopy) {
  TempFolder outer;
  const std::string mountPoint = outer / "small";
  testing_support::MakeFolders(mountPoint);
  const testing_support::MountedTmpfs tmpfs(mountPoint, "size=256k");
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  {
    UnpackedCopy copy(mountPoint + "/", 1000, 1 << 20);
    const std::string bytes = testing_support::NoiseBytes(4 << 20, 3);
    const bool filled = Fill(copy, bytes, 65536);
    EXPECT_FALSE(filled && copy.Seal());
    EXPECT_TRUE(copy.failed());
    EXPECT_TRUE(copy.fileFailed());
    EXPECT_FALSE(copy.whole());
  }
  EXPECT_EQ(EntriesIn(mountPoint), 0u);
}
#endif

}  // namespace
