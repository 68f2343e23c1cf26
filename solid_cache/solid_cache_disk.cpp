#include "solid_cache/solid_cache_disk.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/mapped_file.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "solid_cache/cache_folder.h"
#include "solid_cache/sqlite_db.h"

namespace solid_cache {

namespace {

using orlo::sqlite::Connection;
using orlo::sqlite::ResetOnExit;
using orlo::sqlite::sqlite_error;
using orlo::sqlite::Statement;

constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;
constexpr std::int64_t kLargestEntry = 0xFFFFFFFFLL;
constexpr char kDatabaseName[] = "tavu_s.db";
constexpr char kCacheFilePrefix[] = "tavu_s";
constexpr char kCacheFileSuffix[] = ".tmp";
constexpr std::size_t kCacheFileNameLength = 6 + 16 + 4;

constexpr char kCreateArchiveTable[] =
    "CREATE TABLE archive (idx INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT, atime INTEGER, mtime INTEGER, "
    "size INTEGER)";
// The misspelt column type is part of the stored schema that other
// versions of the module read.
constexpr char kCreateEntryTable[] =
    "CREATE TABLE entry (aidx INTERGER, idx INTEGER, size INTEGER, completed INTEGER, CONSTRAINT pkey PRIMARY "
    "KEY (aidx, idx) )";

// Names of the search pattern "tavu_s????????????????.tmp".
bool IsCacheFileName(const std::string& name) {
  return name.size() == kCacheFileNameLength && name.compare(0, 6, kCacheFilePrefix) == 0 &&
         name.compare(kCacheFileNameLength - 4, 4, kCacheFileSuffix) == 0;
}

std::string Utf8FromAnsi(const std::string& ansi) {
  try {
    return platform::FromUtf16(platform::ToUtf16(ansi, platform::CodePage::Ansi), platform::CodePage::Utf8);
  } catch (const std::runtime_error&) {
    throw sqlite_error("the cache folder's name is not text of the code page: " + ansi, SQLITE_CANTOPEN);
  }
}

// Writes the bytes and closes the file; false when any of it failed.
bool WriteAndClose(std::FILE* file, const void* data, std::uint32_t size) {
  if (file == nullptr) return false;
  bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
  if (std::fclose(file) != 0) ok = false;
  return ok;
}

bool FileHolds(const std::string& path, std::uint64_t size) {
  platform::FileStatus status;
  return platform::QueryFileStatus(path, &status) && !status.isDirectory() && status.size == size;
}

// The count of a question about one entry of the key's archive.
std::int64_t CountForKey(Statement& s, const ArchiveKey& key, std::uint32_t idx) {
  ResetOnExit reset(s);
  s.Bind(1, key.path).Bind(2, key.mtime).Bind(3, key.size).Bind(4, std::int64_t{idx});
  return s.Step() ? s.ColumnInt64(0) : 0;
}

// Whole-statement runs of the schema and its checks.
std::int64_t SingleInt64(Connection& db, const char* sql) {
  Statement statement(db, sql);
  return statement.Step() ? statement.ColumnInt64(0) : 0;
}

}  // namespace

// The archive row of a key: the first one when there are several. A
// question asked in one statement is one read transaction, not two.
#define TAVU_ARCHIVE_OF_KEY "SELECT idx FROM archive WHERE path = ? AND mtime = ? AND size = ?"

// The statements of every call, prepared once per open database and reused.
struct SolidCacheDisk::Statements {
  explicit Statements(Connection& db)
      : archiveIdx(db, "SELECT idx FROM archive WHERE path = ? AND mtime = ? AND size = ?"),
        insertArchive(db, "INSERT INTO archive (path, atime, mtime, size) VALUES (?, 0, ?, ?)"),
        entryRow(db, "SELECT size, completed, rowid FROM entry WHERE aidx = ? AND idx = ?"),
        countComplete(db, "SELECT COUNT(*) FROM entry WHERE aidx = (" TAVU_ARCHIVE_OF_KEY ") AND idx = ? AND completed = 0"),
        countInProgress(db,
                        "SELECT COUNT(*) FROM entry WHERE aidx = (" TAVU_ARCHIVE_OF_KEY ") AND idx = ? AND completed <> 0"),
        countEntry(db, "SELECT COUNT(*) FROM entry WHERE aidx = (" TAVU_ARCHIVE_OF_KEY ") AND idx = ?"),
        completeSize(db, "SELECT size FROM entry WHERE aidx = (" TAVU_ARCHIVE_OF_KEY ") AND idx = ? AND completed = 0"),
        entryOfKey(db, "SELECT size, completed, rowid, aidx FROM entry WHERE aidx = (" TAVU_ARCHIVE_OF_KEY ") AND idx = ?"),
        rowById(db, "SELECT aidx, idx, size, completed FROM entry WHERE rowid = ?"),
        sumSize(db, "select sum(size) from entry"),
        insertEntry(db, "INSERT INTO entry (aidx, idx, size, completed) VALUES (?, ?, ?, ?)"),
        updateSize(db, "UPDATE entry SET size = ? WHERE aidx = ? AND idx = ?"),
        finishEntry(db, "UPDATE entry SET size = ?, completed = ? WHERE rowid = ?"),
        markComplete(db, "UPDATE entry SET completed = 0 WHERE idx = ? AND aidx = ? AND completed = ?"),
        deleteEntryRow(db, "DELETE FROM entry WHERE rowid = ?"),
        deleteArchiveIfEmpty(db, "DELETE FROM archive WHERE idx NOT IN (SELECT aidx FROM entry) AND idx = ?"),
        incompleteRowids(db, "SELECT rowid FROM entry WHERE completed <> 0 AND aidx = ?"),
        deleteIncomplete(db, "DELETE FROM entry WHERE completed <> 0 AND aidx = ?"),
        victim(db,
               "SELECT archive.idx FROM archive, entry WHERE archive.idx <> ? AND archive.idx = entry.aidx AND "
               "entry.completed = 0 GROUP BY archive.idx HAVING count(entry.idx) > 0 ORDER BY atime LIMIT 1"),
        purgeRows(db, "SELECT idx, size, rowid FROM entry WHERE aidx = ? AND completed = 0 ORDER BY idx"),
        purgeDelete(db, "DELETE FROM entry WHERE completed = 0 AND aidx = ? AND idx <= ?") {}
#undef TAVU_ARCHIVE_OF_KEY

  Statement archiveIdx;
  Statement insertArchive;
  Statement entryRow;
  Statement countComplete;
  Statement countInProgress;
  Statement countEntry;
  Statement completeSize;
  Statement entryOfKey;
  Statement rowById;
  Statement sumSize;
  Statement insertEntry;
  Statement updateSize;
  Statement finishEntry;
  Statement markComplete;
  Statement deleteEntryRow;
  Statement deleteArchiveIfEmpty;
  Statement incompleteRowids;
  Statement deleteIncomplete;
  Statement victim;
  Statement purgeRows;
  Statement purgeDelete;
};

SolidCacheDisk::SolidCacheDisk() : db_(std::make_unique<Connection>()) { OpenTemporary(); }

SolidCacheDisk::~SolidCacheDisk() {
  statements_.reset();
  db_.reset();
}

std::string SolidCacheDisk::CacheFileName(std::int64_t rowid) const {
  const auto value = static_cast<std::uint64_t>(rowid);
  char name[32];
  std::snprintf(name, sizeof name, "%s%08X%08X%s", kCacheFilePrefix, static_cast<unsigned>(value >> 32),
                static_cast<unsigned>(value & 0xFFFFFFFFU), kCacheFileSuffix);
  return folder_ + name;
}

// ---- Inner operations (statementsLock_ held) ----

std::int64_t SolidCacheDisk::ArchiveIdx(const ArchiveKey& key) {
  Statement& s = statements_->archiveIdx;
  ResetOnExit reset(s);
  s.Bind(1, key.path).Bind(2, key.mtime).Bind(3, key.size);
  return s.Step() ? s.ColumnInt64(0) : 0;
}

std::int64_t SolidCacheDisk::EnsureArchive(const ArchiveKey& key) {
  const std::int64_t aidx = ArchiveIdx(key);
  if (aidx != 0) return aidx;
  Statement& s = statements_->insertArchive;
  ResetOnExit reset(s);
  s.Bind(1, key.path).Bind(2, key.mtime).Bind(3, key.size).Run();
  return db_->LastInsertRowid();
}

bool SolidCacheDisk::FindEntry(std::int64_t aidx, std::uint32_t idx, EntryRow* row) {
  Statement& s = statements_->entryRow;
  ResetOnExit reset(s);
  s.Bind(1, aidx).Bind(2, std::int64_t{idx});
  if (!s.Step()) return false;
  row->size = s.ColumnInt64(0);
  row->completed = s.ColumnInt64(1);
  row->rowid = s.ColumnInt64(2);
  return true;
}

std::uint64_t SolidCacheDisk::SumSizeLocked() {
  Statement& s = statements_->sumSize;
  ResetOnExit reset(s);
  // sum() of no rows is NULL, which reads as 0.
  if (!s.Step()) return 0;
  const std::int64_t sum = s.ColumnInt64(0);
  return sum > 0 ? static_cast<std::uint64_t>(sum) : 0;
}

void SolidCacheDisk::DropArchiveIfEmpty(std::int64_t aidx) {
  Statement& s = statements_->deleteArchiveIfEmpty;
  ResetOnExit reset(s);
  s.Bind(1, aidx).Run();
}

void SolidCacheDisk::DropEntryRow(std::int64_t rowid, std::int64_t aidx) {
  platform::RemoveFile(CacheFileName(rowid));
  {
    Statement& s = statements_->deleteEntryRow;
    ResetOnExit reset(s);
    s.Bind(1, rowid).Run();
  }
  DropArchiveIfEmpty(aidx);
}

// The tier purges when the new total would reach its limit, equality
// included, so a limit of 0 purges before every store.
void SolidCacheDisk::PurgeFor(std::int64_t aidx, std::uint32_t size) {
  const std::int32_t limitSetting = limit.load();
  if (limitSetting < 0) return;
  const std::uint64_t limitBytes = static_cast<std::uint64_t>(limitSetting) * kMegabyte;
  const std::uint64_t total = SumSizeLocked() + size;
  if (total < limitBytes) return;
  const std::int32_t purgeSetting = purgeAmount.load();
  const std::uint64_t purge = purgeSetting > 0 ? static_cast<std::uint64_t>(purgeSetting) * kMegabyte : 0;
  Purge(std::max(purge, total - limitBytes), aidx);
}

// Only complete entries of archives other than the current one go, so the
// tier can exceed its limit by what the current archive holds.
void SolidCacheDisk::Purge(std::uint64_t amount, std::int64_t currentAidx) {
  std::uint64_t total = SumSizeLocked();
  while (amount > 0 && total > 0) {
    std::int64_t victim = 0;
    {
      Statement& s = statements_->victim;
      ResetOnExit reset(s);
      s.Bind(1, currentAidx);
      if (!s.Step()) return;
      victim = s.ColumnInt64(0);
    }
    PurgeArchive(victim, amount);
    const std::uint64_t newTotal = SumSizeLocked();
    const std::uint64_t freed = total > newTotal ? total - newTotal : 0;
    amount = freed >= amount ? 0 : amount - freed;
    total = newTotal;
  }
}

// The archive's complete entries from the lowest index up, until at least
// `amount` bytes are gone or none is left.
void SolidCacheDisk::PurgeArchive(std::int64_t aidx, std::uint64_t amount) {
  std::int64_t last = -1;
  std::uint64_t freed = 0;
  std::vector<std::int64_t> rowids;
  {
    Statement& s = statements_->purgeRows;
    ResetOnExit reset(s);
    s.Bind(1, aidx);
    while (s.Step()) {
      last = s.ColumnInt64(0);
      const std::int64_t size = s.ColumnInt64(1);
      rowids.push_back(s.ColumnInt64(2));
      freed += size > 0 ? static_cast<std::uint64_t>(size) : 0;
      if (freed >= amount) break;
    }
  }
  for (const std::int64_t rowid : rowids) platform::RemoveFile(CacheFileName(rowid));
  {
    Statement& s = statements_->purgeDelete;
    ResetOnExit reset(s);
    s.Bind(1, aidx).Bind(2, last).Run();
  }
  DropArchiveIfEmpty(aidx);
}

// The row is inserted empty and gets its size once the file holds the
// bytes, so that it never claims more than the file has.
bool SolidCacheDisk::CreateEntry(std::int64_t aidx, std::uint32_t idx, const void* data, std::uint32_t size,
                                 std::int64_t marker) {
  const std::int64_t writer = platform::CurrentThreadId();
  {
    Statement& s = statements_->insertEntry;
    ResetOnExit reset(s);
    s.Bind(1, aidx).Bind(2, std::int64_t{idx}).Bind(3, std::int64_t{0}).Bind(4, writer).Run();
  }
  const std::int64_t rowid = db_->LastInsertRowid();
  const std::string name = CacheFileName(rowid);
  // Row numbers are given again after a row is removed, and a reader in
  // another process may still have the file of the removed row mapped: a
  // file of that name is removed, never truncated, so that what the reader
  // maps never changes under it (a mapping past a file's new end faults).
  // Where an open file cannot be removed (Windows), it cannot be written
  // either, and the entry is not kept.
  platform::RemoveFile(name);
  if (!WriteAndClose(platform::CreateOutputFile(name), data, size) || !FileHolds(name, size)) {
    DropEntryRow(rowid, aidx);
    return false;
  }
  Statement& s = statements_->finishEntry;
  ResetOnExit reset(s);
  s.Bind(1, std::int64_t{size}).Bind(2, marker).Bind(3, rowid).Run();
  return true;
}

bool SolidCacheDisk::AppendToEntry(const EntryRow& row, std::int64_t aidx, std::uint32_t idx, const void* data,
                                   std::uint32_t size) {
  // Complete, or another thread's (of this process or another): not ours
  // to change.
  if (row.completed != platform::CurrentThreadId()) return true;
  const std::int64_t newSize = row.size + size;
  const std::string name = CacheFileName(row.rowid);
  // The file must have held exactly the row's bytes: one found missing or
  // changed would be recreated or grown into something the row does not
  // describe.
  if (newSize > kLargestEntry || !WriteAndClose(platform::OpenFileForAppend(name), data, size) ||
      !FileHolds(name, static_cast<std::uint64_t>(newSize))) {
    DropEntryRow(row.rowid, aidx);
    return false;
  }
  Statement& s = statements_->updateSize;
  ResetOnExit reset(s);
  s.Bind(1, newSize).Bind(2, aidx).Bind(3, std::int64_t{idx}).Run();
  return true;
}

// ---- Questions ----

bool SolidCacheDisk::IsComplete(const ArchiveKey& key, std::uint32_t idx) {
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (!usable_ || !key.valid) return false;
  return CountForKey(statements_->countComplete, key, idx) > 0;
}

bool SolidCacheDisk::IsInProgress(const ArchiveKey& key, std::uint32_t idx) {
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (!usable_ || !key.valid) return false;
  return CountForKey(statements_->countInProgress, key, idx) > 0;
}

bool SolidCacheDisk::HasEntryRow(const ArchiveKey& key, std::uint32_t idx) {
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (!usable_ || !key.valid) return false;
  return CountForKey(statements_->countEntry, key, idx) > 0;
}

bool SolidCacheDisk::CompleteSize(const ArchiveKey& key, std::uint32_t idx, std::uint32_t* size) {
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (!usable_ || !key.valid) return false;
  Statement& s = statements_->completeSize;
  ResetOnExit reset(s);
  s.Bind(1, key.path).Bind(2, key.mtime).Bind(3, key.size).Bind(4, std::int64_t{idx});
  if (!s.Step()) return false;
  *size = static_cast<std::uint32_t>(s.ColumnInt64(0));
  return true;
}

std::uint64_t SolidCacheDisk::SumSize() {
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (!usable_) return 0;
  return SumSizeLocked();
}

// ---- Changes ----

bool SolidCacheDisk::AppendChunk(const ArchiveKey& key, std::uint32_t idx, const void* data, std::uint32_t size) {
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (!usable_ || !key.valid) return false;
  std::int64_t aidx = EnsureArchive(key);
  PurgeFor(aidx, size);
  // The purge spares the current archive; looked up again all the same.
  aidx = EnsureArchive(key);
  EntryRow row;
  if (FindEntry(aidx, idx, &row)) return AppendToEntry(row, aidx, idx, data, size);
  return CreateEntry(aidx, idx, data, size, platform::CurrentThreadId());
}

bool SolidCacheDisk::StoreEntry(const ArchiveKey& key, std::uint32_t idx, const void* data, std::uint32_t size,
                                bool complete) {
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (!usable_ || !key.valid) return false;
  std::int64_t aidx = EnsureArchive(key);
  PurgeFor(aidx, size);
  aidx = EnsureArchive(key);
  EntryRow row;
  if (FindEntry(aidx, idx, &row)) {
    if (row.completed == 0) return true;  // already complete: kept as it is
    // Left behind by a writer that is gone; the spilled bytes replace it.
    platform::RemoveFile(CacheFileName(row.rowid));
    Statement& s = statements_->deleteEntryRow;
    ResetOnExit reset(s);
    s.Bind(1, row.rowid).Run();
  }
  return CreateEntry(aidx, idx, data, size, complete ? 0 : platform::CurrentThreadId());
}

void SolidCacheDisk::MarkComplete(const ArchiveKey& key, std::uint32_t idx) {
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (!usable_ || !key.valid) return;
  const std::int64_t aidx = ArchiveIdx(key);
  if (aidx == 0) return;
  Statement& s = statements_->markComplete;
  ResetOnExit reset(s);
  s.Bind(1, std::int64_t{idx}).Bind(2, aidx).Bind(3, platform::CurrentThreadId()).Run();
}

void SolidCacheDisk::RemoveArchive(const ArchiveKey& key) {
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (!usable_ || !key.valid) return;
  const std::int64_t aidx = ArchiveIdx(key);
  if (aidx != 0) PurgeArchive(aidx, ~std::uint64_t{0});
}

void SolidCacheDisk::DiscardIncomplete(const ArchiveKey& key) {
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (!usable_ || !key.valid) return;
  const std::int64_t aidx = ArchiveIdx(key);
  if (aidx == 0) return;
  std::vector<std::int64_t> rowids;
  {
    Statement& s = statements_->incompleteRowids;
    ResetOnExit reset(s);
    s.Bind(1, aidx);
    while (s.Step()) rowids.push_back(s.ColumnInt64(0));
  }
  for (const std::int64_t rowid : rowids) platform::RemoveFile(CacheFileName(rowid));
  {
    Statement& s = statements_->deleteIncomplete;
    ResetOnExit reset(s);
    s.Bind(1, aidx).Run();
  }
  DropArchiveIfEmpty(aidx);
}

void SolidCacheDisk::RemoveEntry(const ArchiveKey& key, std::uint32_t idx) {
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (!usable_ || !key.valid) return;
  const std::int64_t aidx = ArchiveIdx(key);
  if (aidx == 0) return;
  EntryRow row;
  if (FindEntry(aidx, idx, &row)) DropEntryRow(row.rowid, aidx);
}

// ---- Reads ----

SolidCacheDisk::ReadResult SolidCacheDisk::Read(const ArchiveKey& key, std::uint32_t idx, std::uint32_t size,
                                                ByteSink& sink) {
  EntryRow row;
  std::int64_t aidx = 0;
  {
    std::lock_guard<std::mutex> guard(statementsLock_);
    if (!usable_ || !key.valid) return ReadResult::Absent;
    Statement& s = statements_->entryOfKey;
    ResetOnExit reset(s);
    s.Bind(1, key.path).Bind(2, key.mtime).Bind(3, key.size).Bind(4, std::int64_t{idx});
    if (!s.Step()) return ReadResult::Absent;
    row.size = s.ColumnInt64(0);
    row.completed = s.ColumnInt64(1);
    row.rowid = s.ColumnInt64(2);
    aidx = s.ColumnInt64(3);
    if (row.completed != 0) return ReadResult::Absent;
  }
  // The folder changes only under an exclusive hold, which excludes this
  // read; the file of a complete row is no longer written.
  platform::MappedFile file;
  const std::uint64_t stored = row.size > 0 ? static_cast<std::uint64_t>(row.size) : 0;
  const bool mapped = file.Open(CacheFileName(row.rowid));
  {
    // Another process may have removed the row meanwhile, and SQLite gives
    // a removed row's number to the next row inserted: the file mapped may
    // then belong to another entry. It is served only when the row is still
    // the one looked up.
    std::lock_guard<std::mutex> guard(statementsLock_);
    Statement& s = statements_->rowById;
    ResetOnExit reset(s);
    s.Bind(1, row.rowid);
    if (!s.Step() || s.ColumnInt64(0) != aidx || s.ColumnInt64(1) != std::int64_t{idx} || s.ColumnInt64(2) != row.size ||
        s.ColumnInt64(3) != 0)
      return ReadResult::Absent;
  }
  if (!mapped || file.size() < stored) return ReadResult::Damaged;
  const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(stored, size));
  // An empty file has no view; a block of no bytes still goes to the sink.
  static const unsigned char kNoBytes = 0;
  const unsigned char* bytes = count != 0 ? file.data() : &kNoBytes;
  return sink.Write(bytes, count) ? ReadResult::Served : ReadResult::SinkFailed;
}

// ---- The database and the folder ----

void SolidCacheDisk::OpenTemporary() {
  try {
    db_->Open("");
  } catch (const sqlite_error&) {
    // Only memory can be short here; the tier is unusable either way.
  }
}

void SolidCacheDisk::CloseQuietly() {
  statements_.reset();
  try {
    db_->Close();
  } catch (const sqlite_error&) {
    // Nothing of ours is left open on it; there is nothing more to do.
  }
}

void SolidCacheDisk::CloseDatabase() {
  statements_.reset();
  try {
    db_->Close();
  } catch (const sqlite_error&) {
    // The connection stays open in the old folder, ready as before.
    if (usable_) {
      try {
        statements_ = std::make_unique<Statements>(*db_);
      } catch (const std::logic_error&) {
        usable_ = false;
      }
    }
    throw;
  }
}

void SolidCacheDisk::DeleteCacheFiles() {
  if (folder_.empty()) return;
  platform::RemoveFile(folder_ + kDatabaseName);
  for (const std::string& name : platform::ListFolderFiles(folder_)) {
    if (IsCacheFileName(name)) platform::RemoveFile(folder_ + name);
  }
}

void SolidCacheDisk::MigrateFromVersion1() {
  db_->Exec("ALTER TABLE archive ADD COLUMN mtime INTEGER");
  db_->Exec("ALTER TABLE archive ADD COLUMN size INTEGER");
  std::vector<std::int64_t> rowids;
  {
    Statement s(*db_, "SELECT rowid FROM entry WHERE completed <> 1");
    while (s.Step()) rowids.push_back(s.ColumnInt64(0));
  }
  for (const std::int64_t rowid : rowids) platform::RemoveFile(CacheFileName(rowid));
  db_->Exec("DELETE FROM entry WHERE completed <> 1");
  db_->Exec("UPDATE entry SET completed = 0");
  db_->Exec("PRAGMA user_version = 2");
}

void SolidCacheDisk::InitSchema() {
  // The first read of the file: one that is no database fails here with
  // the database's own code (SQLITE_NOTADB, SQLITE_BUSY, ...).
  db_->Exec("pragma encoding");
  {
    Statement encoding(*db_, "pragma encoding");
    if (encoding.Step() && encoding.ColumnText(0) != "UTF-8")
      throw sqlite_error("the cache database is not UTF-8", SQLITE_NOTADB);
  }
  {
    Statement check(*db_, "PRAGMA quick_check");
    if (check.Step() && check.ColumnText(0) != "ok")
      throw sqlite_error("the cache database is damaged: " + check.ColumnText(0), SQLITE_CORRUPT);
  }
  db_->Exec("PRAGMA journal_mode = OFF");
  db_->Exec("PRAGMA synchronous = OFF");
  db_->Exec("PRAGMA temp_store = MEMORY");
  const std::int64_t version = SingleInt64(*db_, "pragma user_version");
  if (version <= 0) {
    // Before the first table: it fixes the new database's encoding.
    db_->Exec("PRAGMA encoding = \"UTF-8\"");
    db_->Exec("PRAGMA user_version = 2");
    db_->Exec(kCreateArchiveTable);
    db_->Exec(kCreateEntryTable);
  } else if (version == 1) {
    MigrateFromVersion1();
  }
}

// Archives whose file has changed or gone since their entries were made
// lose the entries and their files; archives without entries go.
void SolidCacheDisk::Validate() {
  std::vector<std::int64_t> stale;
  {
    Statement s(*db_, "SELECT idx, path, mtime, size FROM archive");
    while (s.Step()) {
      const std::int64_t mtime = s.ColumnInt64(2);
      const std::int64_t size = s.ColumnInt64(3);
      if (mtime == 0 && size == 0) continue;  // migrated rows know no status
      platform::FileStatus status;
      const std::string path = s.ColumnText(1);
      if (platform::QueryFileStatus(path, &status)) {
        const ArchiveKey now = ArchiveKeyFrom(path, status);
        if (now.valid && now.mtime == mtime && now.size == size) continue;
      }
      stale.push_back(s.ColumnInt64(0));
    }
  }
  if (!stale.empty()) {
    Statement rows(*db_, "SELECT rowid FROM entry WHERE aidx = ?");
    Statement drop(*db_, "DELETE FROM entry WHERE aidx = ?");
    for (const std::int64_t aidx : stale) {
      std::vector<std::int64_t> rowids;
      {
        ResetOnExit reset(rows);
        rows.Bind(1, aidx);
        while (rows.Step()) rowids.push_back(rows.ColumnInt64(0));
      }
      for (const std::int64_t rowid : rowids) platform::RemoveFile(CacheFileName(rowid));
      ResetOnExit reset(drop);
      drop.Bind(1, aidx).Run();
    }
  }
  db_->Exec("DELETE FROM archive WHERE idx NOT IN (SELECT aidx FROM entry)");
}

void SolidCacheDisk::OpenAndPrepare(const std::string& utf8Name, bool validate) {
  db_->Open(utf8Name);
  InitSchema();
  statements_ = std::make_unique<Statements>(*db_);
  if (validate) Validate();
  usable_ = true;
}

// Errors that say the database is busy or memory is short say nothing
// about the file: it is kept, and the tier stays unusable for now.
void SolidCacheDisk::OpenFolderDatabase(bool validate) {
  usable_ = false;
  std::string utf8Name;
  try {
    utf8Name = Utf8FromAnsi(folder_ + kDatabaseName);
  } catch (const sqlite_error&) {
    OpenTemporary();
    throw;
  }
  try {
    OpenAndPrepare(utf8Name, validate);
    return;
  } catch (const sqlite_error& error) {
    CloseQuietly();
    const int code = error.primaryCode();
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_NOMEM) {
      OpenTemporary();
      throw;
    }
  } catch (const std::logic_error&) {
    // A statement of the schema could not be prepared: not our schema.
    CloseQuietly();
  }
  // Unreadable, damaged or foreign: the cache is disposable, and starts
  // afresh. When this fails too, no database can be had in the folder.
  DeleteCacheFiles();
  try {
    OpenAndPrepare(utf8Name, validate);
  } catch (const std::exception& error) {
    CloseQuietly();
    OpenTemporary();
    if (const auto* sqlite = dynamic_cast<const sqlite_error*>(&error)) throw *sqlite;
    throw sqlite_error(error.what(), SQLITE_ERROR);
  }
}

void SolidCacheDisk::SetFolder(const std::string& folder) {
  std::lock_guard<std::mutex> guard(statementsLock_);
  const std::string wanted = FolderWithSeparator(folder);
  // An unusable folder is tried again: it may have been made meanwhile.
  if (wanted == folder_ && usable_) return;
  CloseDatabase();
  usable_ = false;
  if (!folder_.empty() && folder_ != wanted) {
    // Failed moves are not reported: what stays behind is not found.
    platform::MoveFileReplacing(folder_ + kDatabaseName, wanted + kDatabaseName);
    for (const std::string& name : platform::ListFolderFiles(folder_)) {
      if (IsCacheFileName(name)) platform::MoveFileReplacing(folder_ + name, wanted + name);
    }
  }
  folder_ = wanted;
  OpenFolderDatabase(true);
}

void SolidCacheDisk::Reset() {
  std::lock_guard<std::mutex> guard(statementsLock_);
  CloseDatabase();
  usable_ = false;
  DeleteCacheFiles();
  if (folder_.empty()) {
    OpenTemporary();
    return;
  }
  OpenFolderDatabase(false);
}

}  // namespace solid_cache
