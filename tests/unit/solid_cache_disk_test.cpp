// The disk tier against a real SQLite database in a temporary folder: its
// schema and migration, what it does with a database it cannot use, how it
// moves and checks its folder, its purge rules, and that a failed write or a
// damaged cache file never leaves an entry that would be served.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_copy.h"
#include "platform/files.h"
#include "solid_cache/solid_cache_disk.h"
#include "solid_cache/sqlite_db.h"
#include "tests/support/temp_folder.h"

namespace {

using solid_cache::ArchiveKey;
using solid_cache::SolidCacheDisk;
using ReadResult = solid_cache::SolidCacheDisk::ReadResult;
using orlo::sqlite::sqlite_error;
using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::WriteFile;

constexpr std::uint32_t kMB = 1u << 20;

std::string Bytes(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 + i / 251);
  return bytes;
}

std::string WithSeparator(const std::string& folder) { return folder + platform::kPathSeparator; }

bool Exists(const std::string& path) {
  platform::FileStatus status;
  return platform::QueryFileStatus(path, &status);
}

std::vector<std::string> CacheFilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const std::string& name : platform::ListFolderFiles(WithSeparator(folder))) {
    if (name.size() == 26 && name.rfind("tavu_s", 0) == 0 && name.substr(22) == ".tmp") names.push_back(name);
  }
  return names;
}

// A second look at the database, as another program would take it.
class RawDatabase {
 public:
  explicit RawDatabase(const std::string& file) { db_.Open(file); }
  std::int64_t Int(const std::string& sql) {
    orlo::sqlite::Statement statement(db_, sql.c_str());
    return statement.Step() ? statement.ColumnInt64(0) : -1;
  }
  std::string Text(const char* sql) {
    orlo::sqlite::Statement statement(db_, sql);
    return statement.Step() ? statement.ColumnText(0) : "<no row>";
  }
  void Exec(const std::string& sql) { db_.Exec(sql); }

 private:
  orlo::sqlite::Connection db_;
};

// Keeps what a read hands over.
class RecordingSink final : public solid_cache::ByteSink {
 public:
  bool Write(const void* data, std::uint32_t size) override {
    ++calls;
    bytes.assign(static_cast<const char*>(data), size);
    return accept;
  }
  int calls = 0;
  std::string bytes;
  bool accept = true;
};

class SolidCacheDiskTest : public testing::Test {
 protected:
  // The cache folder, ending with the separator.
  std::string folder() const { return WithSeparator(cacheFolder_.path()); }
  std::string database() const { return folder() + "tavu_s.db"; }

  // A real archive file, so that its key survives the check at open.
  ArchiveKey Archive(const std::string& name, std::size_t size = 100) {
    const std::string path = archives_ / name;
    WriteFile(path, Bytes(size, 'a'));
    return solid_cache::MakeArchiveKey(path);
  }

  void Open(SolidCacheDisk& disk) { disk.SetFolder(cacheFolder_.path()); }

  void StoreComplete(SolidCacheDisk& disk, const ArchiveKey& key, std::uint32_t idx, const std::string& bytes) {
    ASSERT_TRUE(disk.AppendChunk(key, idx, bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    disk.MarkComplete(key, idx);
    ASSERT_TRUE(disk.IsComplete(key, idx));
  }

  std::string ReadAll(SolidCacheDisk& disk, const ArchiveKey& key, std::uint32_t idx, std::uint32_t size = 1u << 30) {
    RecordingSink sink;
    EXPECT_EQ(disk.Read(key, idx, size, sink), ReadResult::Served);
    return sink.bytes;
  }

  TempFolder cacheFolder_;
  TempFolder archives_;
};

TEST_F(SolidCacheDiskTest, StartsUnusableWithoutFolder) {
  SolidCacheDisk disk;
  const ArchiveKey key = Archive("a.7z");
  EXPECT_TRUE(disk.folder().empty());
  EXPECT_FALSE(disk.usable());
  EXPECT_FALSE(disk.AppendChunk(key, 0, "x", 1));
  EXPECT_FALSE(disk.HasEntryRow(key, 0));
  EXPECT_EQ(disk.SumSize(), 0u);
}

TEST_F(SolidCacheDiskTest, NewFolderGetsVersion2Schema) {
  SolidCacheDisk disk;
  Open(disk);
  EXPECT_TRUE(disk.usable());
  EXPECT_EQ(disk.folder(), folder());
  ASSERT_TRUE(Exists(database()));
  RawDatabase raw(database());
  EXPECT_EQ(raw.Int("pragma user_version"), 2);
  EXPECT_EQ(raw.Text("pragma encoding"), "UTF-8");
  EXPECT_EQ(raw.Text("SELECT sql FROM sqlite_master WHERE name = 'archive'"),
            "CREATE TABLE archive (idx INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT, atime INTEGER, "
            "mtime INTEGER, size INTEGER)");
  EXPECT_EQ(raw.Text("SELECT sql FROM sqlite_master WHERE name = 'entry'"),
            "CREATE TABLE entry (aidx INTERGER, idx INTEGER, size INTEGER, completed INTEGER, "
            "CONSTRAINT pkey PRIMARY KEY (aidx, idx) )");
  EXPECT_EQ(disk.SumSize(), 0u);
}

TEST_F(SolidCacheDiskTest, Version1DatabaseIsMigrated) {
  {
    RawDatabase raw(database());
    raw.Exec(
        "PRAGMA user_version = 1;"
        "CREATE TABLE archive (idx INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT, atime INTEGER);"
        "CREATE TABLE entry (aidx INTERGER, idx INTEGER, size INTEGER, completed INTEGER, "
        "CONSTRAINT pkey PRIMARY KEY (aidx, idx) );"
        "INSERT INTO archive (path, atime) VALUES ('old.7z', 0);"
        "INSERT INTO entry (aidx, idx, size, completed) VALUES (1, 0, 3, 1);"
        "INSERT INTO entry (aidx, idx, size, completed) VALUES (1, 1, 2, 4242);");
  }
  WriteFile(folder() + "tavu_s0000000000000001.tmp", "old");
  WriteFile(folder() + "tavu_s0000000000000002.tmp", "ha");
  SolidCacheDisk disk;
  Open(disk);
  ASSERT_TRUE(disk.usable());
  EXPECT_TRUE(Exists(folder() + "tavu_s0000000000000001.tmp"));
  EXPECT_FALSE(Exists(folder() + "tavu_s0000000000000002.tmp"));
  RawDatabase raw(database());
  EXPECT_EQ(raw.Int("pragma user_version"), 2);
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM entry"), 1);
  EXPECT_EQ(raw.Int("SELECT completed FROM entry WHERE idx = 0"), 0);
  // The old archive row knows no status; it stays, with both new columns.
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM archive WHERE path = 'old.7z' AND mtime IS NULL AND size IS NULL"), 1);
}

TEST_F(SolidCacheDiskTest, NonUtf8DatabaseIsMadeAfresh) {
  {
    RawDatabase raw(database());
    raw.Exec("PRAGMA encoding = \"UTF-16le\"; CREATE TABLE other (x INTEGER); PRAGMA user_version = 2;");
    ASSERT_EQ(raw.Text("pragma encoding"), "UTF-16le");
  }
  SolidCacheDisk disk;
  Open(disk);
  ASSERT_TRUE(disk.usable());
  RawDatabase raw(database());
  EXPECT_EQ(raw.Text("pragma encoding"), "UTF-8");
  EXPECT_EQ(raw.Int("pragma user_version"), 2);
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('archive', 'entry')"), 2);
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM sqlite_master WHERE name = 'other'"), 0);
}

TEST_F(SolidCacheDiskTest, DatabaseWithoutOurTablesIsMadeAfresh) {
  {
    RawDatabase raw(database());
    raw.Exec("PRAGMA user_version = 2; CREATE TABLE archive (x INTEGER);");
  }
  SolidCacheDisk disk;
  Open(disk);
  ASSERT_TRUE(disk.usable());
  const ArchiveKey key = Archive("a.7z");
  StoreComplete(disk, key, 0, "works");
  RawDatabase raw(database());
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM archive WHERE mtime = " + std::to_string(key.mtime)), 1);
}

TEST_F(SolidCacheDiskTest, GarbageDatabaseIsResetWithItsCacheFiles) {
  WriteFile(database(), Bytes(5000, 'g'));
  WriteFile(folder() + "tavu_s0000000000000001.tmp", "stale");
  WriteFile(folder() + "notes.txt", "not ours");
  SolidCacheDisk disk;
  Open(disk);
  ASSERT_TRUE(disk.usable());
  EXPECT_TRUE(CacheFilesIn(cacheFolder_.path()).empty());
  EXPECT_EQ(ReadFile(folder() + "notes.txt"), "not ours");
  RawDatabase raw(database());
  EXPECT_EQ(raw.Int("pragma user_version"), 2);
  const ArchiveKey key = Archive("a.7z");
  StoreComplete(disk, key, 0, "works");
}

TEST_F(SolidCacheDiskTest, TruncatedDatabaseIsReset) {
  const ArchiveKey key = Archive("a.7z");
  {
    SolidCacheDisk disk;
    Open(disk);
    // Enough rows for the tables to span many pages.
    for (std::uint32_t i = 0; i < 1000; ++i) ASSERT_TRUE(disk.AppendChunk(key, i, "x", 1));
    for (std::uint32_t i = 0; i < 1000; ++i) disk.MarkComplete(key, i);
  }
  const std::string whole = ReadFile(database());
  ASSERT_GT(whole.size(), 3u * 4096u);
  WriteFile(database(), whole.substr(0, whole.size() / 3));
  SolidCacheDisk disk;
  Open(disk);
  ASSERT_TRUE(disk.usable());
  EXPECT_FALSE(disk.IsComplete(key, 0));
  EXPECT_EQ(disk.SumSize(), 0u);
  EXPECT_TRUE(CacheFilesIn(cacheFolder_.path()).empty());
  StoreComplete(disk, key, 0, "again");
}

TEST_F(SolidCacheDiskTest, MissingFolderRaisesAndLeavesTheTierUnusable) {
  SolidCacheDisk disk;
  const ArchiveKey key = Archive("a.7z");
  EXPECT_THROW(disk.SetFolder(cacheFolder_ / "missing"), sqlite_error);
  EXPECT_FALSE(disk.usable());
  EXPECT_FALSE(disk.AppendChunk(key, 0, "x", 1));
  EXPECT_FALSE(disk.StoreEntry(key, 0, "x", 1, true));
  EXPECT_FALSE(disk.IsComplete(key, 0));
  EXPECT_FALSE(disk.HasEntryRow(key, 0));
  EXPECT_FALSE(disk.IsInProgress(key, 0));
  std::uint32_t size = 7;
  EXPECT_FALSE(disk.CompleteSize(key, 0, &size));
  EXPECT_EQ(disk.SumSize(), 0u);
  disk.MarkComplete(key, 0);
  disk.DiscardIncomplete(key);
  disk.RemoveEntry(key, 0);
  RecordingSink sink;
  EXPECT_EQ(disk.Read(key, 0, 10, sink), ReadResult::Absent);

  // The same folder, once it exists, is tried again; so is any good folder.
  testing_support::MakeFolders(cacheFolder_ / "missing");
  disk.SetFolder(cacheFolder_ / "missing");
  EXPECT_TRUE(disk.usable());
  Open(disk);
  EXPECT_TRUE(disk.usable());
  StoreComplete(disk, key, 0, "works");
}

TEST_F(SolidCacheDiskTest, FolderWithAndWithoutSeparatorIsTheSame) {
  SolidCacheDisk disk;
  Open(disk);
  const std::string name = archives_ / "a.7z";
  const ArchiveKey key = Archive("a.7z");
  StoreComplete(disk, key, 0, "kept");
  // A reopen would check the archive and drop its entries now.
  WriteFile(name, Bytes(300, 'b'));
  disk.SetFolder(cacheFolder_.path());
  disk.SetFolder(folder());
  EXPECT_EQ(disk.folder(), folder());
  EXPECT_TRUE(disk.IsComplete(key, 0));
}

TEST_F(SolidCacheDiskTest, OpenDropsEntriesOfChangedAndDeletedArchives) {
  const ArchiveKey same = Archive("same.7z");
  const ArchiveKey changed = Archive("changed.7z", 100);
  const ArchiveKey deleted = Archive("deleted.7z");
  {
    SolidCacheDisk disk;
    Open(disk);
    StoreComplete(disk, same, 0, "one");
    StoreComplete(disk, changed, 0, "two");
    StoreComplete(disk, deleted, 0, "three");
    ASSERT_TRUE(disk.AppendChunk(deleted, 1, "four", 4));
  }
  ASSERT_EQ(CacheFilesIn(cacheFolder_.path()).size(), 4u);
  WriteFile(changed.path, Bytes(101, 'c'));
  ASSERT_TRUE(platform::RemoveFile(deleted.path));
  SolidCacheDisk disk;
  Open(disk);
  EXPECT_EQ(ReadAll(disk, same, 0), "one");
  EXPECT_FALSE(disk.HasEntryRow(changed, 0));
  EXPECT_FALSE(disk.HasEntryRow(deleted, 0));
  EXPECT_FALSE(disk.HasEntryRow(deleted, 1));
  EXPECT_EQ(CacheFilesIn(cacheFolder_.path()).size(), 1u);
  RawDatabase raw(database());
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM archive"), 1);
}

TEST_F(SolidCacheDiskTest, SetFolderMovesDatabaseAndCacheFiles) {
  TempFolder other;
  const ArchiveKey key = Archive("a.7z");
  SolidCacheDisk disk;
  Open(disk);
  StoreComplete(disk, key, 0, "first");
  StoreComplete(disk, key, 1, "second");
  WriteFile(folder() + "notes.txt", "stays");
  disk.SetFolder(other.path());
  EXPECT_EQ(disk.folder(), WithSeparator(other.path()));
  EXPECT_TRUE(disk.usable());
  EXPECT_FALSE(Exists(database()));
  EXPECT_TRUE(CacheFilesIn(cacheFolder_.path()).empty());
  EXPECT_EQ(ReadFile(folder() + "notes.txt"), "stays");
  EXPECT_TRUE(Exists(WithSeparator(other.path()) + "tavu_s.db"));
  EXPECT_EQ(CacheFilesIn(other.path()).size(), 2u);
  EXPECT_EQ(ReadAll(disk, key, 0), "first");
  EXPECT_EQ(ReadAll(disk, key, 1), "second");
}

TEST_F(SolidCacheDiskTest, CacheFileNamesCarryTheRowidHighThenLow) {
  SolidCacheDisk disk;
  Open(disk);
  EXPECT_EQ(disk.CacheFileName(1), folder() + "tavu_s0000000000000001.tmp");
  EXPECT_EQ(disk.CacheFileName((std::int64_t{1} << 32) + 10), folder() + "tavu_s000000010000000A.tmp");
  const ArchiveKey key = Archive("a.7z");
  StoreComplete(disk, key, 5, "row one");
  EXPECT_EQ(ReadFile(folder() + "tavu_s0000000000000001.tmp"), "row one");
}

TEST_F(SolidCacheDiskTest, ReadCopiesAtMostTheStoredSize) {
  SolidCacheDisk disk;
  Open(disk);
  const ArchiveKey key = Archive("a.7z");
  const std::string bytes = Bytes(300, 'r');
  ASSERT_TRUE(disk.AppendChunk(key, 0, bytes.data(), 100));
  ASSERT_TRUE(disk.AppendChunk(key, 0, bytes.data() + 100, 200));
  RecordingSink early;
  EXPECT_EQ(disk.Read(key, 0, 400, early), ReadResult::Absent);  // not complete yet
  disk.MarkComplete(key, 0);
  std::uint32_t size = 0;
  ASSERT_TRUE(disk.CompleteSize(key, 0, &size));
  EXPECT_EQ(size, 300u);
  EXPECT_EQ(ReadAll(disk, key, 0, 200), bytes.substr(0, 200));
  RecordingSink sink;
  EXPECT_EQ(disk.Read(key, 0, 400, sink), ReadResult::Served);
  EXPECT_EQ(sink.calls, 1);
  EXPECT_EQ(sink.bytes, bytes);
  RecordingSink refusing;
  refusing.accept = false;
  EXPECT_EQ(disk.Read(key, 0, 400, refusing), ReadResult::SinkFailed);
  EXPECT_EQ(disk.Read(key, 1, 400, sink), ReadResult::Absent);
}

TEST_F(SolidCacheDiskTest, EmptyEntryIsServedAsNoBytes) {
  SolidCacheDisk disk;
  Open(disk);
  const ArchiveKey key = Archive("a.7z");
  ASSERT_TRUE(disk.AppendChunk(key, 0, "", 0));
  disk.MarkComplete(key, 0);
  RecordingSink sink;
  EXPECT_EQ(disk.Read(key, 0, 100, sink), ReadResult::Served);
  EXPECT_EQ(sink.calls, 1);
  EXPECT_TRUE(sink.bytes.empty());
}

TEST_F(SolidCacheDiskTest, MissingOrShortCacheFileIsDamaged) {
  SolidCacheDisk disk;
  Open(disk);
  const ArchiveKey key = Archive("a.7z");
  StoreComplete(disk, key, 0, "missing file");
  StoreComplete(disk, key, 1, "short file");
  ASSERT_TRUE(platform::RemoveFile(disk.CacheFileName(1)));
  WriteFile(disk.CacheFileName(2), "short");
  RecordingSink sink;
  EXPECT_EQ(disk.Read(key, 0, 100, sink), ReadResult::Damaged);
  EXPECT_EQ(disk.Read(key, 1, 100, sink), ReadResult::Damaged);
  EXPECT_EQ(disk.Read(key, 1, 3, sink), ReadResult::Damaged);
  EXPECT_EQ(sink.calls, 0);
  // What the caller then does, under an exclusive hold.
  disk.RemoveEntry(key, 0);
  disk.RemoveEntry(key, 1);
  EXPECT_FALSE(disk.HasEntryRow(key, 0));
  EXPECT_FALSE(disk.HasEntryRow(key, 1));
  EXPECT_FALSE(Exists(disk.CacheFileName(2)));
  RawDatabase raw(database());
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM archive"), 0);
}

TEST_F(SolidCacheDiskTest, CacheFileThatCannotBeCreatedLeavesNoRow) {
  SolidCacheDisk disk;
  Open(disk);
  const ArchiveKey key = Archive("a.7z");
  // A folder of the name the first row's file gets: no one can create it.
  testing_support::MakeFolders(disk.CacheFileName(1));
  EXPECT_FALSE(disk.AppendChunk(key, 0, "abc", 3));
  EXPECT_FALSE(disk.HasEntryRow(key, 0));
  EXPECT_FALSE(disk.StoreEntry(key, 0, "abc", 3, true));
  EXPECT_FALSE(disk.HasEntryRow(key, 0));
  RawDatabase raw(database());
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM entry"), 0);
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM archive"), 0);
}

TEST_F(SolidCacheDiskTest, CacheFileThatCannotBeAppendedToLosesItsRow) {
  SolidCacheDisk disk;
  Open(disk);
  const ArchiveKey key = Archive("a.7z");
  ASSERT_TRUE(disk.AppendChunk(key, 0, "abc", 3));
  ASSERT_TRUE(platform::RemoveFile(disk.CacheFileName(1)));
  testing_support::MakeFolders(disk.CacheFileName(1));
  EXPECT_FALSE(disk.AppendChunk(key, 0, "def", 3));
  EXPECT_FALSE(disk.HasEntryRow(key, 0));
  EXPECT_EQ(disk.SumSize(), 0u);
}

TEST_F(SolidCacheDiskTest, CacheFileGoneBeforeAnAppendLosesItsRow) {
  SolidCacheDisk disk;
  Open(disk);
  const ArchiveKey key = Archive("a.7z");
  ASSERT_TRUE(disk.AppendChunk(key, 0, "abc", 3));
  ASSERT_TRUE(platform::RemoveFile(disk.CacheFileName(1)));
  // Appending would make a file of "def" that the row calls "abcdef".
  EXPECT_FALSE(disk.AppendChunk(key, 0, "def", 3));
  EXPECT_FALSE(disk.HasEntryRow(key, 0));
  EXPECT_FALSE(Exists(disk.CacheFileName(1)));
}

TEST_F(SolidCacheDiskTest, InvalidKeyStoresNothing) {
  SolidCacheDisk disk;
  Open(disk);
  ArchiveKey key = solid_cache::MakeArchiveKey(archives_ / "absent.7z");
  ASSERT_FALSE(key.valid);
  EXPECT_FALSE(disk.AppendChunk(key, 0, "abc", 3));
  EXPECT_FALSE(disk.StoreEntry(key, 0, "abc", 3, true));
  EXPECT_FALSE(disk.HasEntryRow(key, 0));
  RawDatabase raw(database());
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM archive"), 0);
  EXPECT_TRUE(CacheFilesIn(cacheFolder_.path()).empty());
}

TEST_F(SolidCacheDiskTest, SumSizeCountsEveryRow) {
  SolidCacheDisk disk;
  Open(disk);
  EXPECT_EQ(disk.SumSize(), 0u);
  const ArchiveKey a = Archive("a.7z");
  const ArchiveKey b = Archive("b.7z");
  ASSERT_TRUE(disk.AppendChunk(a, 0, "abc", 3));
  ASSERT_TRUE(disk.AppendChunk(a, 0, "de", 2));
  StoreComplete(disk, b, 3, "1234567");
  EXPECT_EQ(disk.SumSize(), 12u);
}

TEST_F(SolidCacheDiskTest, ChunkForAnotherThreadsRowIsDropped) {
  SolidCacheDisk disk;
  Open(disk);
  const ArchiveKey key = Archive("a.7z");
  bool stored = false;
  std::thread writer([&] { stored = disk.AppendChunk(key, 0, "theirs", 6); });
  writer.join();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(disk.AppendChunk(key, 0, "mine", 4));  // dropped, nothing failed
  disk.MarkComplete(key, 0);                          // not ours to complete
  EXPECT_TRUE(disk.IsInProgress(key, 0));
  EXPECT_FALSE(disk.IsComplete(key, 0));
  EXPECT_EQ(disk.SumSize(), 6u);
  EXPECT_EQ(ReadFile(disk.CacheFileName(1)), "theirs");
}

TEST_F(SolidCacheDiskTest, ChunkForCompleteRowIsDropped) {
  SolidCacheDisk disk;
  Open(disk);
  const ArchiveKey key = Archive("a.7z");
  StoreComplete(disk, key, 0, "done");
  EXPECT_TRUE(disk.AppendChunk(key, 0, "more", 4));
  EXPECT_EQ(ReadAll(disk, key, 0), "done");
}

TEST_F(SolidCacheDiskTest, StoreEntryReplacesStaleRowAndKeepsCompleteOne) {
  SolidCacheDisk disk;
  Open(disk);
  const ArchiveKey key = Archive("a.7z");
  std::thread gone([&] { ASSERT_TRUE(disk.AppendChunk(key, 0, "half", 4)); });
  gone.join();
  ASSERT_TRUE(disk.StoreEntry(key, 0, "whole entry", 11, true));
  EXPECT_EQ(ReadAll(disk, key, 0), "whole entry");
  EXPECT_TRUE(disk.StoreEntry(key, 0, "other bytes", 11, true));
  EXPECT_EQ(ReadAll(disk, key, 0), "whole entry");
  EXPECT_EQ(disk.SumSize(), 11u);
  EXPECT_EQ(CacheFilesIn(cacheFolder_.path()).size(), 1u);

  // In progress for the caller, who may go on appending and complete it.
  ASSERT_TRUE(disk.StoreEntry(key, 1, "spill", 5, false));
  EXPECT_TRUE(disk.IsInProgress(key, 1));
  ASSERT_TRUE(disk.AppendChunk(key, 1, "ed", 2));
  disk.MarkComplete(key, 1);
  EXPECT_EQ(ReadAll(disk, key, 1), "spilled");
}

TEST_F(SolidCacheDiskTest, DiscardIncompleteKeepsCompleteEntries) {
  SolidCacheDisk disk;
  Open(disk);
  const ArchiveKey a = Archive("a.7z");
  const ArchiveKey b = Archive("b.7z");
  StoreComplete(disk, a, 0, "done");
  ASSERT_TRUE(disk.AppendChunk(a, 1, "half", 4));
  ASSERT_TRUE(disk.AppendChunk(b, 0, "half", 4));
  disk.DiscardIncomplete(a);
  EXPECT_TRUE(disk.IsComplete(a, 0));
  EXPECT_FALSE(disk.HasEntryRow(a, 1));
  EXPECT_TRUE(disk.IsInProgress(b, 0));
  EXPECT_EQ(CacheFilesIn(cacheFolder_.path()).size(), 2u);
  disk.DiscardIncomplete(b);
  RawDatabase raw(database());
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM archive"), 1);  // b had nothing left
  EXPECT_EQ(CacheFilesIn(cacheFolder_.path()).size(), 1u);
}

TEST_F(SolidCacheDiskTest, NegativeLimitNeverPurges) {
  SolidCacheDisk disk;
  Open(disk);
  disk.limit = -1;
  disk.purgeAmount = 0;
  const ArchiveKey a = Archive("a.7z");
  const ArchiveKey b = Archive("b.7z");
  const std::string big = Bytes(kMB, 'p');
  StoreComplete(disk, a, 0, big);
  StoreComplete(disk, a, 1, big);
  StoreComplete(disk, b, 0, big);
  EXPECT_TRUE(disk.IsComplete(a, 0));
  EXPECT_TRUE(disk.IsComplete(a, 1));
  EXPECT_EQ(disk.SumSize(), 3u * kMB);
}

TEST_F(SolidCacheDiskTest, ZeroLimitPurgesOtherArchivesCompleteEntriesBeforeEveryAppend) {
  SolidCacheDisk disk;
  Open(disk);
  const ArchiveKey a = Archive("a.7z");
  const ArchiveKey b = Archive("b.7z");
  const ArchiveKey c = Archive("c.7z");
  StoreComplete(disk, a, 0, "a0");
  StoreComplete(disk, a, 1, "a1");
  ASSERT_TRUE(disk.AppendChunk(b, 0, "in progress", 11));
  disk.limit = 0;
  disk.purgeAmount = 0;
  StoreComplete(disk, c, 0, "c0");
  EXPECT_FALSE(disk.HasEntryRow(a, 0));
  EXPECT_FALSE(disk.HasEntryRow(a, 1));
  EXPECT_TRUE(disk.IsInProgress(b, 0));  // in progress: never purged
  // The current archive is never its own victim.
  ASSERT_TRUE(disk.AppendChunk(c, 1, "c1", 2));
  EXPECT_TRUE(disk.IsComplete(c, 0));
  // The next archive's first append takes c's complete entry.
  ASSERT_TRUE(disk.AppendChunk(a, 0, "a0", 2));
  EXPECT_FALSE(disk.HasEntryRow(c, 0));
  EXPECT_TRUE(disk.IsInProgress(c, 1));
  EXPECT_TRUE(disk.IsInProgress(b, 0));
  EXPECT_EQ(CacheFilesIn(cacheFolder_.path()).size(), 3u);
  RawDatabase raw(database());
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM archive"), 3);
}

TEST_F(SolidCacheDiskTest, PurgeFreesAtLeastThePurgeAmountFromTheLowestIndexUp) {
  SolidCacheDisk disk;
  Open(disk);
  const ArchiveKey a = Archive("a.7z");
  const ArchiveKey b = Archive("b.7z");
  const std::string half = Bytes(kMB / 2, 'h');
  disk.limit = 2;
  disk.purgeAmount = 1;
  StoreComplete(disk, a, 2, half);
  StoreComplete(disk, a, 0, half);
  StoreComplete(disk, a, 1, half);
  EXPECT_EQ(disk.SumSize(), 3u * kMB / 2);
  // 1.5 MB + 0.5 MB reaches the limit of 2 MB: 1 MB goes, lowest index first.
  const std::string more = Bytes(kMB / 2, 'm');
  ASSERT_TRUE(disk.AppendChunk(b, 0, more.data(), static_cast<std::uint32_t>(more.size())));
  EXPECT_FALSE(disk.HasEntryRow(a, 0));
  EXPECT_FALSE(disk.HasEntryRow(a, 1));
  EXPECT_TRUE(disk.IsComplete(a, 2));
  EXPECT_EQ(disk.SumSize(), kMB);
  // Just under the limit: nothing goes.
  const std::string less = Bytes(kMB - 1, 'l');
  ASSERT_TRUE(disk.AppendChunk(b, 1, less.data(), static_cast<std::uint32_t>(less.size())));
  EXPECT_TRUE(disk.IsComplete(a, 2));
}

TEST_F(SolidCacheDiskTest, SecondConnectionSeesCompleteEntriesOfTheFirst) {
  const ArchiveKey key = Archive("a.7z");
  SolidCacheDisk first;
  SolidCacheDisk second;
  Open(first);
  Open(second);
  StoreComplete(first, key, 0, "shared");
  ASSERT_TRUE(first.AppendChunk(key, 1, "half", 4));
  EXPECT_TRUE(second.IsComplete(key, 0));
  EXPECT_EQ(ReadAll(second, key, 0), "shared");
  EXPECT_TRUE(second.IsInProgress(key, 1));
  first.MarkComplete(key, 1);
  EXPECT_EQ(ReadAll(second, key, 1), "half");
}

TEST_F(SolidCacheDiskTest, ResetDeletesEverythingAndStartsEmpty) {
  SolidCacheDisk disk;
  Open(disk);
  const ArchiveKey key = Archive("a.7z");
  StoreComplete(disk, key, 0, "one");
  ASSERT_TRUE(disk.AppendChunk(key, 1, "two", 3));
  WriteFile(folder() + "tavu_s00000000000000FF.tmp", "orphan");
  WriteFile(folder() + "notes.txt", "stays");
  disk.Reset();
  EXPECT_TRUE(disk.usable());
  EXPECT_FALSE(disk.HasEntryRow(key, 0));
  EXPECT_EQ(disk.SumSize(), 0u);
  EXPECT_TRUE(CacheFilesIn(cacheFolder_.path()).empty());
  EXPECT_EQ(ReadFile(folder() + "notes.txt"), "stays");
  RawDatabase raw(database());
  EXPECT_EQ(raw.Int("pragma user_version"), 2);
  StoreComplete(disk, key, 0, "again");
}

TEST_F(SolidCacheDiskTest, QuestionsFromManyThreadsAtOnce) {
  SolidCacheDisk disk;
  Open(disk);
  const ArchiveKey key = Archive("a.7z");
  for (std::uint32_t i = 0; i < 8; ++i) StoreComplete(disk, key, i, Bytes(100 + i, 'q'));
  std::vector<std::thread> readers;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        const std::uint32_t i = static_cast<std::uint32_t>((round + t) % 8);
        RecordingSink sink;
        if (!disk.IsComplete(key, i) || disk.Read(key, i, 1000, sink) != ReadResult::Served ||
            sink.bytes != Bytes(100 + i, 'q'))
          ++wrong[t];
      }
    });
  }
  for (auto& reader : readers) reader.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << t;
}

}  // namespace
