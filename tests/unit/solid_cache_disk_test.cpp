// The disk tier against a real SQLite database in a temporary folder: its
// schema and migration, what it does with a database it cannot use (emptied
// in place, never replaced), how it moves and checks its folder, its purge
// rules, who may grow and complete an entry, and that a failed write, a
// damaged cache file or bytes without the item's CRC never leave an entry
// that would be served.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_copy.h"
#include "platform/files.h"
#include "platform/text.h"
#include "solid_cache/solid_cache_disk.h"
#include "solid_cache/sqlite_db.h"
#include "tests/support/temp_folder.h"

namespace {

using solid_cache::ArchiveKey;
using solid_cache::RunId;
using solid_cache::SolidCacheDisk;
using ReadResult = solid_cache::SolidCacheDisk::ReadResult;
using orlo::sqlite::sqlite_error;
using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::WriteFile;

constexpr std::uint32_t kMB = 1u << 20;
// "123456789" and its CRC-32, the check value of the zip and 7z CRC.
constexpr char kCheckBytes[] = "123456789";
constexpr std::uint32_t kCheckCrc = 0xCBF43926u;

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

// Which file a name stands for (on Linux the device and inode of stat).
std::pair<std::uint64_t, std::uint64_t> FileNumber(const std::string& path) {
  platform::FileIdentity identity;
  EXPECT_TRUE(platform::QueryFileIdentity(platform::ToUtf16(path, platform::CodePage::Ansi), &identity)) << path;
  return {identity.volume, identity.file};
}

std::vector<std::string> CacheFilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const std::string& name : platform::ListFolderFiles(WithSeparator(folder))) {
    if (name.size() == 26 && name.rfind("tavu_s", 0) == 0 && name.substr(22) == ".tmp") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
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

  // One chunk at `offset`, stored by the test's own run.
  bool Append(SolidCacheDisk& disk, const ArchiveKey& key, std::uint32_t idx, std::uint64_t offset,
              const std::string& bytes) {
    return disk.AppendChunk(key, idx, offset, bytes.data(), static_cast<std::uint32_t>(bytes.size()), run_);
  }

  void StoreComplete(SolidCacheDisk& disk, const ArchiveKey& key, std::uint32_t idx, const std::string& bytes) {
    ASSERT_TRUE(Append(disk, key, idx, 0, bytes));
    ASSERT_TRUE(disk.MarkComplete(key, idx, run_, bytes.size()));
    ASSERT_TRUE(disk.IsComplete(key, idx));
  }

  // A read; the row it found is kept in found_.
  ReadResult Read(SolidCacheDisk& disk, const ArchiveKey& key, std::uint32_t idx, std::uint32_t size,
                  RecordingSink& sink, const std::optional<std::uint32_t>& crc = std::nullopt) {
    return disk.Read(key, idx, size, crc, sink, &found_);
  }

  std::string ReadAll(SolidCacheDisk& disk, const ArchiveKey& key, std::uint32_t idx, std::uint32_t size = 1u << 30) {
    RecordingSink sink;
    EXPECT_EQ(Read(disk, key, idx, size, sink), ReadResult::Served);
    return sink.bytes;
  }

  static bool InProgress(SolidCacheDisk& disk, const ArchiveKey& key, std::uint32_t idx) {
    return disk.HasEntryRow(key, idx) && !disk.IsComplete(key, idx);
  }

  TempFolder cacheFolder_;
  TempFolder archives_;
  const RunId run_ = solid_cache::NewRunId();
  SolidCacheDisk::FoundEntry found_;
};

TEST_F(SolidCacheDiskTest, StartsUnusableWithoutFolder) {
  SolidCacheDisk disk;
  const ArchiveKey key = Archive("a.7z");
  EXPECT_TRUE(disk.folder().empty());
  EXPECT_FALSE(disk.usable());
  EXPECT_FALSE(Append(disk, key, 0, 0, "x"));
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

// A database the tier cannot use, as each case leaves it in the folder
// (with a stale cache file beside it, and a file that is not the cache's).
struct UnusableDatabase {
  const char* name;
  void (*make)(const std::string& folder, const ArchiveKey& key);
};

void PrintTo(const UnusableDatabase& database, std::ostream* out) { *out << database.name; }

class UnusableDatabaseTest : public SolidCacheDiskTest, public testing::WithParamInterface<UnusableDatabase> {};

// Emptied in place, never deleted or replaced: another process that has it
// open goes on with the same file, which is the tier's anew, and stays so.
TEST_P(UnusableDatabaseTest, IsEmptiedInPlace) {
  const ArchiveKey key = Archive("a.7z");
  GetParam().make(folder(), key);
  const auto number = FileNumber(database());
  RawDatabase heldOpen(database());  // by another process, used only afterwards
  SolidCacheDisk disk;
  Open(disk);
  ASSERT_TRUE(disk.usable());
  EXPECT_EQ(FileNumber(database()), number);
  EXPECT_FALSE(disk.HasEntryRow(key, 0));
  EXPECT_EQ(disk.SumSize(), 0u);
  {
    RawDatabase raw(database());
    EXPECT_EQ(raw.Int("pragma user_version"), 2);
    EXPECT_EQ(raw.Text("pragma encoding"), "UTF-8");
    EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('archive', 'entry')"), 2);
    EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT IN "
                      "('archive', 'entry', 'sqlite_sequence')"),
              0);
    EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM entry"), 0);
    EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM archive"), 0);
  }
  StoreComplete(disk, key, 0, "works");
  EXPECT_EQ(ReadAll(disk, key, 0), "works");
  EXPECT_EQ(heldOpen.Int("SELECT COUNT(*) FROM archive WHERE mtime = " + std::to_string(key.mtime)), 1);
  EXPECT_EQ(heldOpen.Int("SELECT COUNT(*) FROM entry WHERE completed = 0"), 1);
  // The next process to open the folder finds the index its own.
  SolidCacheDisk next;
  Open(next);
  EXPECT_EQ(ReadAll(next, key, 0), "works");
}

// The files of the rows that went with the index go too; other files stay.
TEST_P(UnusableDatabaseTest, TakesTheCacheFilesAlong) {
  const ArchiveKey key = Archive("a.7z");
  GetParam().make(folder(), key);
  WriteFile(folder() + "tavu_s00000000000000FF.tmp", "stale");
  WriteFile(folder() + "notes.txt", "not ours");
  SolidCacheDisk disk;
  Open(disk);
  ASSERT_TRUE(disk.usable());
  EXPECT_EQ(CacheFilesIn(cacheFolder_.path()), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(folder() + "notes.txt"), "not ours");
}

INSTANTIATE_TEST_SUITE_P(
    SolidCacheDiskTest, UnusableDatabaseTest,
    testing::Values(
        UnusableDatabase{"Garbage",
                         [](const std::string& folder, const ArchiveKey&) {
                           WriteFile(folder + "tavu_s.db", Bytes(5000, 'g'));
                         }},
        UnusableDatabase{"NotUtf8",
                         [](const std::string& folder, const ArchiveKey&) {
                           RawDatabase raw(folder + "tavu_s.db");
                           raw.Exec("PRAGMA encoding = \"UTF-16le\"; CREATE TABLE other (x INTEGER);"
                                    "PRAGMA user_version = 2;");
                           ASSERT_EQ(raw.Text("pragma encoding"), "UTF-16le");
                         }},
        UnusableDatabase{"WithoutOurTables",
                         [](const std::string& folder, const ArchiveKey&) {
                           RawDatabase raw(folder + "tavu_s.db");
                           raw.Exec("PRAGMA user_version = 2; CREATE TABLE archive (x INTEGER);");
                         }},
        UnusableDatabase{"Truncated",
                         [](const std::string& folder, const ArchiveKey& key) {
                           {
                             SolidCacheDisk disk;
                             disk.SetFolder(folder);
                             const RunId run = solid_cache::NewRunId();
                             // Enough rows for the tables to span many pages.
                             for (std::uint32_t i = 0; i < 1000; ++i) {
                               ASSERT_TRUE(disk.AppendChunk(key, i, 0, "x", 1, run));
                               ASSERT_TRUE(disk.MarkComplete(key, i, run, 1));
                             }
                           }
                           const std::string whole = ReadFile(folder + "tavu_s.db");
                           ASSERT_GT(whole.size(), 3u * 4096u);
                           WriteFile(folder + "tavu_s.db", whole.substr(0, whole.size() / 3));
                         }}),
    [](const testing::TestParamInfo<UnusableDatabase>& info) { return std::string(info.param.name); });

// The index of an open tier damaged under it, as another program or a full
// disk leaves it: the first question meets the damage, and the repair
// empties the same file in place, makes it afresh and takes the cache files
// of the old rows along.
struct DamageUnderTier {
  const char* name;
  void (*damage)(const std::string& database);
};

void PrintTo(const DamageUnderTier& damage, std::ostream* out) { *out << damage.name; }

class DamagedUnderOpenTierTest : public SolidCacheDiskTest, public testing::WithParamInterface<DamageUnderTier> {};

TEST_P(DamagedUnderOpenTierTest, FirstQuestionHasItMadeAfresh) {
  const ArchiveKey key = Archive("a.7z");
  SolidCacheDisk disk;
  Open(disk);
  // Enough rows for the tables to span several pages.
  for (std::uint32_t i = 0; i < 300; ++i) StoreComplete(disk, key, i, "entry " + std::to_string(i));
  const auto number = FileNumber(database());
  GetParam().damage(database());
  bool recovered = false;
  try {
    disk.CompleteIndices(key);
    ADD_FAILURE() << "the question met no damage";
  } catch (const std::exception& error) {
    EXPECT_TRUE(SolidCacheDisk::ShowsDamage(error)) << error.what();
    recovered = disk.RecoverIfDamaged(error);
  }
  EXPECT_TRUE(recovered);
  EXPECT_TRUE(disk.usable());
  EXPECT_EQ(FileNumber(database()), number);
  EXPECT_EQ(CacheFilesIn(cacheFolder_.path()), std::vector<std::string>{});
  EXPECT_TRUE(disk.CompleteIndices(key).empty());
  StoreComplete(disk, key, 7, "afresh");
  SolidCacheDisk next;
  Open(next);
  EXPECT_EQ(ReadAll(next, key, 7), "afresh");
  EXPECT_EQ(next.CompleteIndices(key), std::vector<std::uint32_t>{7});
}

INSTANTIATE_TEST_SUITE_P(
    SolidCacheDiskTest, DamagedUnderOpenTierTest,
    testing::Values(DamageUnderTier{"TruncatedToNothing",
                                    [](const std::string& database) { WriteFile(database, ""); }},
                    DamageUnderTier{"TruncatedToOnePage",
                                    [](const std::string& database) {
                                      WriteFile(database, ReadFile(database).substr(0, 4096));
                                    }},
                    DamageUnderTier{"RandomBytes",
                                    [](const std::string& database) {
                                      WriteFile(database, Bytes(ReadFile(database).size(), 'r'));
                                    }},
                    // Keeping the journal the tier holds open (Windows
                    // cannot delete an open file).
                    DamageUnderTier{"TableDropped",
                                    [](const std::string& database) {
                                      RawDatabase(database).Exec("PRAGMA journal_mode = PERSIST; DROP TABLE entry");
                                    }}),
    [](const testing::TestParamInfo<DamageUnderTier>& info) { return std::string(info.param.name); });

// A repair that comes late (another process has made the index afresh and
// stored into it meanwhile) keeps what is there; an error that says nothing
// of the file (busy, full) changes nothing.
TEST_F(SolidCacheDiskTest, RepairKeepsAnIndexFoundSound) {
  const ArchiveKey key = Archive("a.7z");
  SolidCacheDisk late, other;
  Open(late);
  Open(other);
  StoreComplete(other, key, 0, "kept");
  const std::vector<std::string> files = CacheFilesIn(cacheFolder_.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_FALSE(late.RecoverIfDamaged(sqlite_error("database is locked", SQLITE_BUSY)));
  EXPECT_FALSE(late.RecoverIfDamaged(sqlite_error("database or disk is full", SQLITE_FULL)));
  EXPECT_FALSE(late.RecoverIfDamaged(std::runtime_error("no such table: entry")));
  EXPECT_TRUE(late.RecoverIfDamaged(sqlite_error("database disk image is malformed", SQLITE_CORRUPT)));
  EXPECT_TRUE(late.RecoverIfDamaged(sqlite_error("no such table: entry", SQLITE_ERROR)));
  EXPECT_EQ(ReadAll(late, key, 0), "kept");
  EXPECT_EQ(ReadAll(other, key, 0), "kept");
  EXPECT_EQ(CacheFilesIn(cacheFolder_.path()), files);
}

TEST_F(SolidCacheDiskTest, MissingFolderRaisesAndLeavesTheTierUnusable) {
  SolidCacheDisk disk;
  const ArchiveKey key = Archive("a.7z");
  EXPECT_THROW(disk.SetFolder(cacheFolder_ / "missing"), sqlite_error);
  EXPECT_FALSE(disk.usable());
  EXPECT_FALSE(Append(disk, key, 0, 0, "x"));
  EXPECT_FALSE(disk.StoreEntry(key, 0, "x", 1, 0, run_));
  EXPECT_FALSE(disk.IsComplete(key, 0));
  EXPECT_FALSE(disk.HasEntryRow(key, 0));
  std::uint32_t size = 7;
  EXPECT_FALSE(disk.CompleteSize(key, 0, &size));
  EXPECT_EQ(disk.SumSize(), 0u);
  EXPECT_FALSE(disk.MarkComplete(key, 0, run_, 1));
  disk.DiscardIncomplete(key);
  disk.DiscardOtherRuns(run_);
  disk.RemoveArchive(key);
  disk.RemoveFoundEntry(SolidCacheDisk::FoundEntry{1, 1, 0, 1});
  RecordingSink sink;
  EXPECT_EQ(Read(disk, key, 0, 10, sink), ReadResult::Absent);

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
    ASSERT_TRUE(Append(disk, deleted, 1, 0, "four"));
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

// Rows that another program left without their archive row (the tier never
// makes one) go at the open, with their files, and nothing else does.
TEST_F(SolidCacheDiskTest, OpenDropsEntriesNoArchiveOwns) {
  const ArchiveKey key = Archive("a.7z");
  {
    SolidCacheDisk disk;
    Open(disk);
    StoreComplete(disk, key, 0, "owned");
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database().c_str(), &db), SQLITE_OK);
  const int inserted = sqlite3_exec(db,
                                    "INSERT INTO entry (rowid, aidx, idx, size, completed) VALUES (2, 999, 0, 3, 0);"
                                    "INSERT INTO entry (rowid, aidx, idx, size, completed) VALUES (3, 999, 1, 2, 77);",
                                    nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ASSERT_EQ(inserted, SQLITE_OK);
  WriteFile(folder() + "tavu_s0000000000000002.tmp", "abc");
  WriteFile(folder() + "tavu_s0000000000000003.tmp", "de");

  SolidCacheDisk disk;
  Open(disk);
  RawDatabase raw(database());
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM entry"), 1);
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM entry WHERE aidx = 999"), 0);
  EXPECT_EQ(CacheFilesIn(cacheFolder_.path()), std::vector<std::string>{"tavu_s0000000000000001.tmp"});
  EXPECT_EQ(ReadAll(disk, key, 0), "owned");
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

// A folder that holds an index of its own (another process's cache, or one
// used before) is taken as it is: nothing of the old folder moves into it,
// where its files would replace the other index's and its rows name them.
TEST_F(SolidCacheDiskTest, SetFolderToAFolderWithAnIndexMovesNothingIntoIt) {
  TempFolder other;
  const ArchiveKey key = Archive("a.7z");
  const ArchiveKey theirs = Archive("b.7z");
  {
    SolidCacheDisk there;
    there.SetFolder(other.path());
    StoreComplete(there, theirs, 0, "theirs");
  }
  SolidCacheDisk disk;
  Open(disk);
  StoreComplete(disk, key, 0, "mine");
  disk.SetFolder(other.path());
  EXPECT_TRUE(disk.usable());
  EXPECT_EQ(ReadAll(disk, theirs, 0), "theirs");
  EXPECT_FALSE(disk.IsComplete(key, 0));
  EXPECT_EQ(CacheFilesIn(other.path()).size(), 1u);
  EXPECT_TRUE(Exists(database()));  // the old folder's stay where they were
  EXPECT_EQ(CacheFilesIn(cacheFolder_.path()).size(), 1u);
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
  ASSERT_TRUE(Append(disk, key, 0, 0, bytes.substr(0, 100)));
  ASSERT_TRUE(Append(disk, key, 0, 100, bytes.substr(100)));
  RecordingSink early;
  EXPECT_EQ(Read(disk, key, 0, 400, early), ReadResult::Absent);  // not complete yet
  ASSERT_TRUE(disk.MarkComplete(key, 0, run_, 300));
  std::uint32_t size = 0;
  ASSERT_TRUE(disk.CompleteSize(key, 0, &size));
  EXPECT_EQ(size, 300u);
  EXPECT_EQ(ReadAll(disk, key, 0, 200), bytes.substr(0, 200));
  RecordingSink sink;
  EXPECT_EQ(Read(disk, key, 0, 400, sink), ReadResult::Served);
  EXPECT_EQ(sink.calls, 1);
  EXPECT_EQ(sink.bytes, bytes);
  RecordingSink refusing;
  refusing.accept = false;
  EXPECT_EQ(Read(disk, key, 0, 400, refusing), ReadResult::SinkFailed);
  EXPECT_EQ(Read(disk, key, 1, 400, sink), ReadResult::Absent);
}

TEST_F(SolidCacheDiskTest, EmptyEntryIsServedAsNoBytes) {
  SolidCacheDisk disk;
  Open(disk);
  const ArchiveKey key = Archive("a.7z");
  ASSERT_TRUE(Append(disk, key, 0, 0, ""));
  ASSERT_TRUE(disk.MarkComplete(key, 0, run_, 0));
  RecordingSink sink;
  EXPECT_EQ(Read(disk, key, 0, 100, sink, 0u), ReadResult::Served);  // the CRC of no bytes is 0
  EXPECT_EQ(sink.calls, 1);
  EXPECT_TRUE(sink.bytes.empty());
}

// The CRC is checked over the file's bytes: a file rewritten in place with
// as many bytes passes every other check.
TEST_F(SolidCacheDiskTest, ReadChecksTheFilesBytesAgainstTheCrc) {
  SolidCacheDisk disk;
  Open(disk);
  const ArchiveKey key = Archive("a.7z");
  StoreComplete(disk, key, 0, kCheckBytes);
  RecordingSink sink;
  EXPECT_EQ(Read(disk, key, 0, 100, sink, kCheckCrc), ReadResult::Served);
  EXPECT_EQ(sink.bytes, kCheckBytes);
  RecordingSink wrong;
  EXPECT_EQ(Read(disk, key, 0, 100, wrong, kCheckCrc ^ 1), ReadResult::Mismatch);
  EXPECT_EQ(wrong.calls, 0);

  WriteFile(disk.CacheFileName(1), "123456780");
  EXPECT_EQ(Read(disk, key, 0, 100, wrong, kCheckCrc), ReadResult::Mismatch);
  EXPECT_EQ(wrong.calls, 0);
  // What the caller then does, under an exclusive hold.
  disk.RemoveFoundEntry(found_);
  EXPECT_FALSE(disk.HasEntryRow(key, 0));
  EXPECT_FALSE(Exists(disk.CacheFileName(1)));
  EXPECT_EQ(Read(disk, key, 0, 100, wrong, kCheckCrc), ReadResult::Absent);
}

// A process reads again what it stored or read without the index, but
// another process may have removed that row meanwhile and its number gone
// to another entry: that file is not served for the item, which is absent.
TEST_F(SolidCacheDiskTest, ARowRememberedButGoneServesNothingOfAnother) {
  const ArchiveKey a = Archive("a.7z"), b = Archive("b.7z");
  SolidCacheDisk reader, other;
  Open(reader);
  Open(other);
  StoreComplete(reader, a, 0, kCheckBytes);
  RecordingSink first;
  ASSERT_EQ(Read(reader, a, 0, 100, first, kCheckCrc), ReadResult::Served);
  other.RemoveArchive(a);
  StoreComplete(other, b, 0, "987654321");  // under the number the row had
  ASSERT_TRUE(Exists(reader.CacheFileName(1)));
  RecordingSink again;
  EXPECT_EQ(Read(reader, a, 0, 100, again, kCheckCrc), ReadResult::Absent);
  EXPECT_EQ(again.calls, 0);
  EXPECT_EQ(ReadAll(reader, b, 0), "987654321");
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
  EXPECT_EQ(Read(disk, key, 0, 100, sink), ReadResult::Damaged);
  const SolidCacheDisk::FoundEntry missing = found_;
  EXPECT_EQ(Read(disk, key, 1, 100, sink), ReadResult::Damaged);
  EXPECT_EQ(Read(disk, key, 1, 3, sink), ReadResult::Damaged);
  EXPECT_EQ(sink.calls, 0);
  // What the caller then does, under an exclusive hold.
  disk.RemoveFoundEntry(missing);
  disk.RemoveFoundEntry(found_);
  EXPECT_FALSE(disk.HasEntryRow(key, 0));
  EXPECT_FALSE(disk.HasEntryRow(key, 1));
  EXPECT_FALSE(Exists(disk.CacheFileName(2)));
  RawDatabase raw(database());
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM archive"), 0);
}

// Between a read and the removal of what it found, another process may have
// removed the row, and SQLite gives its number to the next row: that row,
// and its file, are another entry's.
TEST_F(SolidCacheDiskTest, RemoveFoundEntryLeavesARowThatIsNoLongerTheOneFound) {
  const ArchiveKey key = Archive("a.7z");
  const ArchiveKey other = Archive("b.7z");
  const struct {
    const char* name;
    const ArchiveKey& archive;
    std::uint32_t idx;
    const char* bytes;
    bool complete;
  } successors[] = {
      {"another item", key, 1, "abc", true},
      {"the same item, of another size", key, 0, "abcd", true},
      {"the same item, in progress", key, 0, "abc", false},
      {"another archive's item of the same index and size", other, 0, "abc", true},
  };
  for (const auto& successor : successors) {
    SCOPED_TRACE(successor.name);
    SolidCacheDisk disk;
    Open(disk);
    disk.Reset();
    StoreComplete(disk, key, 0, "abc");
    RecordingSink sink;
    ASSERT_EQ(Read(disk, key, 0, 100, sink, 0u), ReadResult::Mismatch);
    {
      // With the module's own journal: one that deletes the journal file
      // after its commit could not, on Windows, while the module has it open.
      RawDatabase raw(database());
      raw.Exec("PRAGMA journal_mode = PERSIST; DELETE FROM entry");
    }
    ASSERT_TRUE(platform::RemoveFile(disk.CacheFileName(found_.rowid)));
    ASSERT_TRUE(Append(disk, successor.archive, successor.idx, 0, successor.bytes));
    if (successor.complete) {
      ASSERT_TRUE(disk.MarkComplete(successor.archive, successor.idx, run_, std::strlen(successor.bytes)));
    }
    ASSERT_EQ(RawDatabase(database()).Int("SELECT rowid FROM entry"), found_.rowid);

    disk.RemoveFoundEntry(found_);
    EXPECT_TRUE(disk.HasEntryRow(successor.archive, successor.idx));
    EXPECT_EQ(ReadFile(disk.CacheFileName(found_.rowid)), successor.bytes);
  }
}

TEST_F(SolidCacheDiskTest, CacheFileThatCannotBeCreatedLeavesNoRow) {
  SolidCacheDisk disk;
  Open(disk);
  const ArchiveKey key = Archive("a.7z");
  // A folder of the name the first row's file gets: no one can create it.
  testing_support::MakeFolders(disk.CacheFileName(1));
  EXPECT_FALSE(Append(disk, key, 0, 0, "abc"));
  EXPECT_FALSE(disk.HasEntryRow(key, 0));
  EXPECT_FALSE(disk.StoreEntry(key, 0, "abc", 3, 0, run_));
  EXPECT_FALSE(disk.HasEntryRow(key, 0));
  RawDatabase raw(database());
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM entry"), 0);
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM archive"), 0);
}

TEST_F(SolidCacheDiskTest, CacheFileThatCannotBeAppendedToLosesItsRow) {
  SolidCacheDisk disk;
  Open(disk);
  const ArchiveKey key = Archive("a.7z");
  ASSERT_TRUE(Append(disk, key, 0, 0, "abc"));
  ASSERT_TRUE(platform::RemoveFile(disk.CacheFileName(1)));
  testing_support::MakeFolders(disk.CacheFileName(1));
  EXPECT_FALSE(Append(disk, key, 0, 3, "def"));
  EXPECT_FALSE(disk.HasEntryRow(key, 0));
  EXPECT_EQ(disk.SumSize(), 0u);
}

TEST_F(SolidCacheDiskTest, CacheFileGoneBeforeAnAppendLosesItsRow) {
  SolidCacheDisk disk;
  Open(disk);
  const ArchiveKey key = Archive("a.7z");
  ASSERT_TRUE(Append(disk, key, 0, 0, "abc"));
  ASSERT_TRUE(platform::RemoveFile(disk.CacheFileName(1)));
  // Appending would make a file of "def" that the row calls "abcdef".
  EXPECT_FALSE(Append(disk, key, 0, 3, "def"));
  EXPECT_FALSE(disk.HasEntryRow(key, 0));
  EXPECT_FALSE(Exists(disk.CacheFileName(1)));
}

TEST_F(SolidCacheDiskTest, InvalidKeyStoresNothing) {
  SolidCacheDisk disk;
  Open(disk);
  ArchiveKey key = solid_cache::MakeArchiveKey(archives_ / "absent.7z");
  ASSERT_FALSE(key.valid);
  EXPECT_FALSE(Append(disk, key, 0, 0, "abc"));
  EXPECT_FALSE(disk.StoreEntry(key, 0, "abc", 3, 0, run_));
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
  ASSERT_TRUE(Append(disk, a, 0, 0, "abc"));
  ASSERT_TRUE(Append(disk, a, 0, 3, "de"));
  StoreComplete(disk, b, 3, "1234567");
  EXPECT_EQ(disk.SumSize(), 12u);
}

// An entry grows only from its start, at its end, by the run that made it;
// only that run completes it, with exactly the bytes it wrote.
TEST_F(SolidCacheDiskTest, OnlyTheEntrysRunGrowsItAtItsEndAndCompletesIt) {
  SolidCacheDisk disk;
  Open(disk);
  const ArchiveKey key = Archive("a.7z");
  const RunId theirs = solid_cache::NewRunId();
  ASSERT_NE(theirs, run_);
  // Its start never kept: a later chunk makes no entry, nor an archive row.
  EXPECT_FALSE(disk.AppendChunk(key, 0, 6, "tail", 4, theirs));
  EXPECT_FALSE(disk.HasEntryRow(key, 0));
  EXPECT_EQ(RawDatabase(database()).Int("SELECT COUNT(*) FROM archive"), 0);

  ASSERT_TRUE(disk.AppendChunk(key, 0, 0, "theirs", 6, theirs));
  const struct {
    RunId run;
    std::uint64_t offset;
  } refused[] = {{run_, 6}, {run_, 0}, {theirs, 0}, {theirs, 5}, {theirs, 7}};
  for (const auto& chunk : refused) {
    EXPECT_FALSE(disk.AppendChunk(key, 0, chunk.offset, "more", 4, chunk.run))
        << (chunk.run == run_ ? "another run" : "its run") << " at " << chunk.offset;
  }
  const struct {
    RunId run;
    std::uint64_t size;
  } notCompleting[] = {{run_, 6}, {theirs, 5}, {theirs, 7}, {theirs, 10}};
  for (const auto& mark : notCompleting) {
    EXPECT_FALSE(disk.MarkComplete(key, 0, mark.run, mark.size))
        << (mark.run == run_ ? "another run" : "its run") << " with " << mark.size;
  }
  EXPECT_TRUE(InProgress(disk, key, 0));
  EXPECT_EQ(disk.SumSize(), 6u);
  EXPECT_EQ(ReadFile(disk.CacheFileName(1)), "theirs");

  ASSERT_TRUE(disk.AppendChunk(key, 0, 6, "!", 1, theirs));
  EXPECT_TRUE(disk.MarkComplete(key, 0, theirs, 7));
  EXPECT_FALSE(disk.MarkComplete(key, 0, theirs, 7));  // complete already
  EXPECT_EQ(ReadAll(disk, key, 0), "theirs!");
}

TEST_F(SolidCacheDiskTest, ChunkForCompleteRowIsDropped) {
  SolidCacheDisk disk;
  Open(disk);
  const ArchiveKey key = Archive("a.7z");
  StoreComplete(disk, key, 0, "done");
  EXPECT_TRUE(Append(disk, key, 0, 4, "more"));
  EXPECT_EQ(ReadAll(disk, key, 0), "done");
}

TEST_F(SolidCacheDiskTest, StoreEntryReplacesStaleRowAndKeepsCompleteOne) {
  SolidCacheDisk disk;
  Open(disk);
  const ArchiveKey key = Archive("a.7z");
  const RunId gone = solid_cache::NewRunId();
  ASSERT_TRUE(disk.AppendChunk(key, 0, 0, "half", 4, gone));
  const std::int64_t archiveRow = RawDatabase(database()).Int("SELECT idx FROM archive");
  ASSERT_TRUE(disk.StoreEntry(key, 0, "whole entry", 11, 0, run_));
  EXPECT_EQ(ReadAll(disk, key, 0), "whole entry");
  // The stale row was the archive's only one: its archive row stays the
  // same all the same (the purge takes archives by their rows' order).
  EXPECT_EQ(RawDatabase(database()).Int("SELECT idx FROM archive"), archiveRow);
  EXPECT_EQ(RawDatabase(database()).Int("SELECT COUNT(*) FROM archive"), 1);
  EXPECT_TRUE(disk.StoreEntry(key, 0, "other bytes", 11, 0, run_));
  EXPECT_EQ(ReadAll(disk, key, 0), "whole entry");
  EXPECT_EQ(disk.SumSize(), 11u);
  EXPECT_EQ(CacheFilesIn(cacheFolder_.path()).size(), 1u);

  // In progress for the caller, who may go on appending and complete it.
  ASSERT_TRUE(disk.StoreEntry(key, 1, "spill", 5, run_, run_));
  EXPECT_TRUE(InProgress(disk, key, 1));
  ASSERT_TRUE(Append(disk, key, 1, 5, "ed"));
  ASSERT_TRUE(disk.MarkComplete(key, 1, run_, 7));
  EXPECT_EQ(ReadAll(disk, key, 1), "spilled");
}

// The memory tier's spill: one transaction for many entries, one purge
// for their total, each entry on its own (one that cannot be written does
// not take the others with it).
TEST_F(SolidCacheDiskTest, StoreEntriesKeepsEachEntryOfABatchAfterOnePurgeForAll) {
  SolidCacheDisk disk;
  Open(disk);
  const ArchiveKey a = Archive("a.7z");
  const ArchiveKey b = Archive("b.7z");
  disk.limit = 2;
  disk.purgeAmount = 0;
  StoreComplete(disk, a, 0, Bytes(kMB / 2, 'a'));
  StoreComplete(disk, a, 1, Bytes(kMB / 2, 'a'));
  StoreComplete(disk, b, 0, "done");
  const RunId gone = solid_cache::NewRunId();
  ASSERT_TRUE(disk.AppendChunk(b, 1, 0, "half", 4, gone));
  const std::string big = Bytes(kMB, 'b');
  const std::vector<SolidCacheDisk::WholeEntry> batch = {
      {0, "other", 5, 0},          // complete already: kept as it is
      {1, "whole", 5, 0},          // replaces the gone run's half
      {3, big.data(), kMB, run_},  // in progress for the caller
  };
  EXPECT_EQ(disk.StoreEntries(b, batch, run_), 3u);
  EXPECT_EQ(ReadAll(disk, b, 0), "done");
  EXPECT_EQ(ReadAll(disk, b, 1), "whole");
  EXPECT_TRUE(InProgress(disk, b, 3));
  // 1 MB + a's 1 MB reached the limit of 2 MB: the other archive's entries
  // made room, once, for the whole batch.
  EXPECT_FALSE(disk.HasEntryRow(a, 0));
  EXPECT_TRUE(disk.IsComplete(a, 1));

  // A new archive's entries whose files cannot be written (the next rows'
  // file names are taken by folders): nothing of them stays, not even the
  // archive's row, and what was there before stays.
  disk.limit = -1;
  const ArchiveKey c = Archive("c.7z");
  RawDatabase raw(database());
  const std::int64_t archives = raw.Int("SELECT COUNT(*) FROM archive");
  const std::int64_t last = raw.Int("SELECT MAX(rowid) FROM entry");
  for (const std::int64_t next : {last + 1, last + 2}) testing_support::MakeFolders(disk.CacheFileName(next));
  EXPECT_EQ(disk.StoreEntries(c, {{0, "unwritable", 10, 0}, {1, "too", 3, 0}}, run_), 0u);
  EXPECT_FALSE(disk.HasEntryRow(c, 0));
  EXPECT_FALSE(disk.HasEntryRow(c, 1));
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM archive"), archives);
  EXPECT_EQ(ReadAll(disk, b, 1), "whole");
  // The files of a batch are written side by side: one that fails takes
  // only its own row with it.
  EXPECT_EQ(disk.StoreEntries(c, {{0, "unwritable", 10, 0}, {1, "too", 3, 0}, {2, "kept", 4, 0}}, run_), 1u);
  EXPECT_FALSE(disk.HasEntryRow(c, 0));
  EXPECT_FALSE(disk.HasEntryRow(c, 1));
  EXPECT_EQ(ReadAll(disk, c, 2), "kept");
}

TEST_F(SolidCacheDiskTest, DiscardIncompleteKeepsCompleteEntries) {
  SolidCacheDisk disk;
  Open(disk);
  const ArchiveKey a = Archive("a.7z");
  const ArchiveKey b = Archive("b.7z");
  StoreComplete(disk, a, 0, "done");
  ASSERT_TRUE(Append(disk, a, 1, 0, "half"));
  ASSERT_TRUE(Append(disk, b, 0, 0, "half"));
  disk.DiscardIncomplete(a);
  EXPECT_TRUE(disk.IsComplete(a, 0));
  EXPECT_FALSE(disk.HasEntryRow(a, 1));
  EXPECT_TRUE(InProgress(disk, b, 0));
  EXPECT_EQ(CacheFilesIn(cacheFolder_.path()).size(), 2u);
  disk.DiscardIncomplete(b);
  RawDatabase raw(database());
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM archive"), 1);  // b had nothing left
  EXPECT_EQ(CacheFilesIn(cacheFolder_.path()).size(), 1u);
}

TEST_F(SolidCacheDiskTest, DiscardOtherRunsKeepsTheGivenRunsAndCompleteEntries) {
  SolidCacheDisk disk;
  Open(disk);
  const ArchiveKey a = Archive("a.7z");
  const ArchiveKey b = Archive("b.7z");
  const RunId gone = solid_cache::NewRunId();
  StoreComplete(disk, a, 0, "done");                           // row 1
  ASSERT_TRUE(Append(disk, a, 1, 0, "mine"));                  // row 2
  ASSERT_TRUE(disk.AppendChunk(a, 2, 0, "gone", 4, gone));     // row 3
  ASSERT_TRUE(disk.StoreEntry(b, 0, "spilled", 7, gone, run_));  // row 4
  disk.DiscardOtherRuns(run_);
  EXPECT_TRUE(disk.IsComplete(a, 0));
  EXPECT_TRUE(InProgress(disk, a, 1));
  EXPECT_FALSE(disk.HasEntryRow(a, 2));
  EXPECT_FALSE(disk.HasEntryRow(b, 0));
  EXPECT_EQ(CacheFilesIn(cacheFolder_.path()),
            (std::vector<std::string>{"tavu_s0000000000000001.tmp", "tavu_s0000000000000002.tmp"}));
  EXPECT_EQ(RawDatabase(database()).Int("SELECT COUNT(*) FROM archive"), 1);  // b had nothing left
  // The run kept goes on.
  ASSERT_TRUE(Append(disk, a, 1, 4, "!"));
  ASSERT_TRUE(disk.MarkComplete(a, 1, run_, 5));
  EXPECT_EQ(ReadAll(disk, a, 1), "mine!");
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
  ASSERT_TRUE(Append(disk, b, 0, 0, "in progress"));
  ASSERT_TRUE(disk.AppendChunk(b, 1, 0, "gone run", 8, solid_cache::NewRunId()));
  disk.limit = 0;
  disk.purgeAmount = 0;
  StoreComplete(disk, c, 0, "c0");
  EXPECT_FALSE(disk.HasEntryRow(a, 0));
  EXPECT_FALSE(disk.HasEntryRow(a, 1));
  EXPECT_TRUE(InProgress(disk, b, 0));   // in progress for the run that stores: never purged
  EXPECT_FALSE(disk.HasEntryRow(b, 1));  // left by a run that is gone: goes first
  // The current archive is never its own victim.
  ASSERT_TRUE(Append(disk, c, 1, 0, "c1"));
  EXPECT_TRUE(disk.IsComplete(c, 0));
  // The next archive's first append takes c's complete entry.
  ASSERT_TRUE(Append(disk, a, 0, 0, "a0"));
  EXPECT_FALSE(disk.HasEntryRow(c, 0));
  EXPECT_TRUE(InProgress(disk, c, 1));
  EXPECT_TRUE(InProgress(disk, b, 0));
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
  ASSERT_TRUE(Append(disk, b, 0, 0, Bytes(kMB / 2, 'm')));
  EXPECT_FALSE(disk.HasEntryRow(a, 0));
  EXPECT_FALSE(disk.HasEntryRow(a, 1));
  EXPECT_TRUE(disk.IsComplete(a, 2));
  EXPECT_EQ(disk.SumSize(), kMB);
  // Just under the limit: nothing goes.
  ASSERT_TRUE(Append(disk, b, 1, 0, Bytes(kMB - 1, 'l')));
  EXPECT_TRUE(disk.IsComplete(a, 2));
}

TEST_F(SolidCacheDiskTest, SecondConnectionSeesCompleteEntriesOfTheFirst) {
  const ArchiveKey key = Archive("a.7z");
  SolidCacheDisk first;
  SolidCacheDisk second;
  Open(first);
  Open(second);
  StoreComplete(first, key, 0, "shared");
  ASSERT_TRUE(Append(first, key, 1, 0, "half"));
  EXPECT_TRUE(second.IsComplete(key, 0));
  EXPECT_EQ(ReadAll(second, key, 0), "shared");
  EXPECT_TRUE(InProgress(second, key, 1));
  ASSERT_TRUE(first.MarkComplete(key, 1, run_, 4));
  EXPECT_EQ(ReadAll(second, key, 1), "half");
}

// A database kept locked by a holder that does not move (another process
// stopped in its commit): the first statement waits its bound and fails,
// the next ones fail at once; once the lock is let go the statements get
// through, and a lock held for a moment is waited for again.
TEST(SqliteLockWait, ALockThatStaysHeldIsWaitedForOnce) {
  TempFolder folder;
  const std::string file = folder / "held.db";
  orlo::sqlite::Connection holder, reader;
  holder.Open(file);
  holder.Exec("CREATE TABLE t(x)");
  reader.Open(file);
  using Clock = std::chrono::steady_clock;
  const auto read = [&reader](double* seconds) {
    const Clock::time_point start = Clock::now();
    bool got = true;
    try {
      reader.Exec("SELECT * FROM t");
    } catch (const orlo::sqlite::sqlite_error& error) {
      EXPECT_EQ(error.primaryCode(), SQLITE_BUSY);
      got = false;
    }
    *seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return got;
  };
  double seconds = 0;
  holder.Exec("BEGIN EXCLUSIVE");
  EXPECT_FALSE(read(&seconds));
  EXPECT_GE(seconds, orlo::sqlite::Connection::kBusyTimeoutMs / 1000.0 - 0.1);
  EXPECT_FALSE(read(&seconds));
  EXPECT_LT(seconds, 1.0);
  holder.Exec("COMMIT");
  EXPECT_TRUE(read(&seconds));

  holder.Exec("BEGIN EXCLUSIVE");
  std::thread commit([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.Exec("COMMIT");
  });
  EXPECT_TRUE(read(&seconds));
  commit.join();
}

// The user's clear empties the index in place: another process that has the
// folder open sees it empty at once and stores into it, and so does this one.
TEST_F(SolidCacheDiskTest, ResetEmptiesTheIndexInPlaceWithEveryCacheFile) {
  SolidCacheDisk disk;
  SolidCacheDisk other;
  Open(disk);
  Open(other);
  const ArchiveKey key = Archive("a.7z");
  StoreComplete(disk, key, 0, "one");
  ASSERT_TRUE(Append(disk, key, 1, 0, "two"));
  WriteFile(folder() + "tavu_s00000000000000FF.tmp", "orphan");
  WriteFile(folder() + "notes.txt", "stays");
  ASSERT_TRUE(other.IsComplete(key, 0));
  const auto number = FileNumber(database());
  disk.Reset();
  EXPECT_TRUE(disk.usable());
  EXPECT_EQ(FileNumber(database()), number);
  EXPECT_FALSE(disk.HasEntryRow(key, 0));
  EXPECT_EQ(disk.SumSize(), 0u);
  EXPECT_TRUE(CacheFilesIn(cacheFolder_.path()).empty());
  EXPECT_EQ(ReadFile(folder() + "notes.txt"), "stays");
  RawDatabase raw(database());
  EXPECT_EQ(raw.Int("pragma user_version"), 2);
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM entry") + raw.Int("SELECT COUNT(*) FROM archive"), 0);

  EXPECT_FALSE(other.HasEntryRow(key, 0));
  EXPECT_FALSE(other.HasEntryRow(key, 1));
  EXPECT_EQ(other.SumSize(), 0u);
  StoreComplete(other, key, 0, "again");
  EXPECT_EQ(ReadAll(disk, key, 0), "again");
  StoreComplete(disk, key, 1, "and more");
  EXPECT_EQ(ReadAll(other, key, 1), "and more");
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
        SolidCacheDisk::FoundEntry found;
        if (!disk.IsComplete(key, i) || disk.Read(key, i, 1000, std::nullopt, sink, &found) != ReadResult::Served ||
            sink.bytes != Bytes(100 + i, 'q'))
          ++wrong[t];
      }
    });
  }
  for (auto& reader : readers) reader.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << t;
}

}  // namespace
