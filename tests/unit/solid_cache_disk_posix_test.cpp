// The disk tier where only Linux lets a test force the case: another
// process holding the database locked, the cache folder deleted under an
// open tier, and a file system that fills up in the middle of a write.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.h"
#include "solid_cache/solid_cache_disk.h"
#include "tests/support/mounted_tmpfs_posix.h"
#include "tests/support/other_user_posix.h"
#include "tests/support/temp_folder.h"

namespace {

using solid_cache::ArchiveKey;
using solid_cache::RunId;
using solid_cache::SolidCacheDisk;
using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::WriteFile;

// Keeps what a read hands over.
class RecordingSink final : public solid_cache::ByteSink {
 public:
  bool Write(const void* data, std::uint32_t size) override {
    bytes.assign(static_cast<const char*>(data), size);
    return true;
  }
  std::string bytes;
};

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

// A folder of mode 1777 that other users write into, the cache moved from it
// onto another file system (a tmpfs, where every file is copied), with
// things planted on both sides. Only the tier's own files move, each as a
// private file of ours; nothing planted is followed, written into, replaced
// or moved, and the index and the entry that could move are served from the
// new folder.
TEST(SolidCacheDiskPosixTest, MoveToAnotherFileSystemTakesOnlyOurFilesAndWritesThroughNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can mount a tmpfs and give files to another user";
  TempFolder outer;
  TempFolder archives;
  const std::string from = outer / "old";
  const std::string to = outer / "new";
  testing_support::MakeFolders(from);
  testing_support::MakeFolders(to);
  const testing_support::MountedTmpfs tmpfs(to, "size=4m");
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  ASSERT_EQ(::chmod(from.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(to.c_str(), 01777), 0);
  const std::string secret = outer / "secret";
  WriteFile(secret, "secret");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const auto theirs = [](const std::string& path, const std::string& bytes) {
    WriteFile(path, bytes);
    ASSERT_EQ(::chown(path.c_str(), testing_support::kOtherUser, testing_support::kOtherUser), 0);
  };
  const auto name = [](int rowid) { return "tavu_s000000000000000" + std::to_string(rowid) + ".tmp"; };

  SolidCacheDisk disk;
  disk.SetFolder(from);
  const ArchiveKey key = Archive(archives, "a.7z");
  const RunId run = solid_cache::NewRunId();
  const std::string bytes[] = {"first", "second", "third", "fourth"};
  for (std::uint32_t idx = 0; idx < 4; ++idx) {
    const auto size = static_cast<std::uint32_t>(bytes[idx].size());
    ASSERT_TRUE(disk.AppendChunk(key, idx, 0, bytes[idx].data(), size, run));
    ASSERT_TRUE(disk.MarkComplete(key, idx, run, size));
  }
  // Among the old folder's cache-file names: a link to a private file of
  // ours and another user's file.
  ASSERT_EQ(::symlink(secret.c_str(), (from + "/tavu_s00000000000000A1.tmp").c_str()), 0);
  theirs(from + "/tavu_s00000000000000A2.tmp", "theirs");
  // In the new folder: another user's file (as long as the entry's bytes)
  // and a FIFO where entries 2 and 3 would go, a link where entry 4's copy
  // would be made.
  theirs(to + "/" + name(2), "theirs");
  ASSERT_EQ(::mkfifo((to + "/" + name(3)).c_str(), 0666), 0);
  ASSERT_EQ(::symlink(secret.c_str(), (to + "/" + name(4) + ".partial").c_str()), 0);
  struct stat planted {};
  ASSERT_EQ(::lstat((to + "/" + name(2)).c_str(), &planted), 0);

  const auto started = std::chrono::steady_clock::now();
  disk.SetFolder(to);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "waited on the FIFO";
  EXPECT_TRUE(disk.usable());

  for (const std::string& moved : {std::string("tavu_s.db"), name(1)}) {
    SCOPED_TRACE(moved);
    struct stat status {};
    ASSERT_EQ(::lstat((to + "/" + moved).c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_uid, ::geteuid());
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(from + "/" + moved));
  }
  RecordingSink sink;
  solid_cache::SolidCacheDisk::FoundEntry found{};
  EXPECT_EQ(disk.Read(key, 0, 100, std::nullopt, sink, &found), SolidCacheDisk::ReadResult::Served);
  EXPECT_EQ(sink.bytes, "first");
  RecordingSink planted2;
  EXPECT_NE(disk.Read(key, 1, 100, std::nullopt, planted2, &found), SolidCacheDisk::ReadResult::Served)
      << "another user's file served as an entry";

  // What could not move stayed; what was planted is as it was.
  for (int rowid = 2; rowid <= 4; ++rowid) EXPECT_EQ(ReadFile(from + "/" + name(rowid)), bytes[rowid - 1]);
  struct stat status {};
  ASSERT_EQ(::lstat((to + "/" + name(2)).c_str(), &status), 0);
  EXPECT_EQ(status.st_ino, planted.st_ino);
  EXPECT_EQ(ReadFile(to + "/" + name(2)), "theirs");
  ASSERT_EQ(::lstat((to + "/" + name(3)).c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  ASSERT_EQ(::lstat((to + "/" + name(4) + ".partial").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_FALSE(std::filesystem::exists(to + "/" + name(4)));
  EXPECT_EQ(ReadFile(secret), "secret");
  ASSERT_EQ(::lstat((from + "/tavu_s00000000000000A1.tmp").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  ASSERT_EQ(::lstat((from + "/tavu_s00000000000000A2.tmp").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, testing_support::kOtherUser);
  for (const char* stranger : {"tavu_s00000000000000A1.tmp", "tavu_s00000000000000A2.tmp"}) {
    EXPECT_NE(::lstat((to + "/" + stranger).c_str(), &status), 0) << stranger << " was moved";
  }
}

}  // namespace
