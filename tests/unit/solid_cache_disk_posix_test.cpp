// The disk tier where only Linux lets a test force the case: another
// process holding the database locked, the cache folder deleted under an
// open tier, and a file system that fills up in the middle of a write.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "solid_cache/solid_cache_disk.h"
#include "tests/support/mounted_tmpfs_posix.h"
#include "tests/support/temp_folder.h"

namespace {

using solid_cache::ArchiveKey;
using solid_cache::RunId;
using solid_cache::SolidCacheDisk;
using testing_support::TempFolder;
using testing_support::WriteFile;

ArchiveKey Archive(const TempFolder& folder, const std::string& name) {
  WriteFile(folder / name, std::string(100, 'a'));
  return solid_cache::MakeArchiveKey(folder / name);
}

// The child's half: locks the database for `holdMs`, after telling the
// parent through `ready`, on a connection of its own: nothing the parent
// opened is touched.
[[noreturn]] void HoldExclusiveLock(const std::string& database, int ready, int holdMs) {
  sqlite3* db = nullptr;
  int status = 1;
  if (sqlite3_open(database.c_str(), &db) == SQLITE_OK &&
      sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK) {
    const char byte = 'L';
    if (::write(ready, &byte, 1) == 1) {
      ::usleep(static_cast<useconds_t>(holdMs) * 1000);
      status = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 2;
    }
  }
  sqlite3_close(db);
  ::_exit(status);
}

TEST(SolidCacheDiskPosixTest, AppendWaitsForAnotherProcesssLock) {
  TempFolder cache;
  TempFolder archives;
  SolidCacheDisk disk;
  disk.SetFolder(cache.path());
  const ArchiveKey key = Archive(archives, "a.7z");
  const RunId run = solid_cache::NewRunId();
  ASSERT_TRUE(disk.AppendChunk(key, 0, 0, "before", 6, run));

  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeEnds[0]);
    HoldExclusiveLock(disk.folder() + "tavu_s.db", pipeEnds[1], 1000);
  }
  ::close(pipeEnds[1]);
  char byte = 0;
  const bool locked = ::read(pipeEnds[0], &byte, 1) == 1;
  ::close(pipeEnds[0]);

  const auto start = std::chrono::steady_clock::now();
  const bool appended = locked && disk.AppendChunk(key, 0, 6, " and after", 10, run);
  const auto waited = std::chrono::steady_clock::now() - start;
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(locked);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(appended);
  EXPECT_GE(waited, std::chrono::milliseconds(500));
  EXPECT_TRUE(disk.MarkComplete(key, 0, run, 16));
  EXPECT_EQ(testing_support::ReadFile(disk.CacheFileName(1)), "before and after");
  std::uint32_t size = 0;
  ASSERT_TRUE(disk.CompleteSize(key, 0, &size));
  EXPECT_EQ(size, 16u);
}

TEST(SolidCacheDiskPosixTest, FolderDeletedUnderTheTierLeavesNoRow) {
  TempFolder cache;
  TempFolder archives;
  SolidCacheDisk disk;
  const std::string folder = cache / "cache";
  testing_support::MakeFolders(folder);
  disk.SetFolder(folder);
  const ArchiveKey key = Archive(archives, "a.7z");
  const RunId run = solid_cache::NewRunId();
  ASSERT_TRUE(disk.AppendChunk(key, 0, 0, "abc", 3, run));
  // The open database lives on without its name; the cache files cannot.
  std::filesystem::remove_all(folder);
  EXPECT_FALSE(disk.AppendChunk(key, 0, 3, "def", 3, run));
  EXPECT_FALSE(disk.HasEntryRow(key, 0));
  EXPECT_FALSE(disk.AppendChunk(key, 1, 0, "ghi", 3, run));
  EXPECT_FALSE(disk.HasEntryRow(key, 1));
  EXPECT_FALSE(disk.StoreEntry(key, 2, "jkl", 3, 0, run));
  EXPECT_FALSE(disk.IsComplete(key, 2));
  EXPECT_EQ(disk.SumSize(), 0u);
}

// Needs the right to mount (root in a namespace that allows it).
TEST(SolidCacheDiskPosixTest, FullFileSystemLeavesNoRowClaimingMore) {
  TempFolder outer;
  TempFolder archives;
  const std::string mountPoint = outer / "small";
  testing_support::MakeFolders(mountPoint);
  const testing_support::MountedTmpfs tmpfs(mountPoint, "size=256k");
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  {
    SolidCacheDisk disk;
    disk.SetFolder(mountPoint);
    const ArchiveKey key = Archive(archives, "a.7z");
    const RunId run = solid_cache::NewRunId();
    const std::string fits(64 * 1024, 'f');
    const auto fitsSize = static_cast<std::uint32_t>(fits.size());
    ASSERT_TRUE(disk.AppendChunk(key, 0, 0, fits.data(), fitsSize, run));
    const std::string tooMuch(512 * 1024, 't');
    const auto tooMuchSize = static_cast<std::uint32_t>(tooMuch.size());
    EXPECT_FALSE(disk.AppendChunk(key, 0, fitsSize, tooMuch.data(), tooMuchSize, run));
    EXPECT_FALSE(disk.HasEntryRow(key, 0));
    EXPECT_FALSE(disk.AppendChunk(key, 1, 0, tooMuch.data(), tooMuchSize, run));
    EXPECT_FALSE(disk.HasEntryRow(key, 1));
    // Room again: the tier goes on.
    ASSERT_TRUE(disk.AppendChunk(key, 2, 0, fits.data(), fitsSize, run));
    ASSERT_TRUE(disk.MarkComplete(key, 2, run, fitsSize));
    EXPECT_TRUE(disk.IsComplete(key, 2));
  }
}

}  // namespace
