#include "solid_cache/solid_cache_disk.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/extractor_lock.h"
#include "platform/files.h"
#include "platform/mapped_file.h"
#include "platform/private_files.h"
#include "platform/text.h"
#include "config/cache_folder.h"
#include "platform/crc32.h"
#include "solid_cache/run_locks.h"
#include "solid_cache/sqlite_db.h"

namespace solid_cache {

namespace {

using orlo::sqlite::Connection;
using orlo::sqlite::ResetOnExit;
using orlo::sqlite::sqlite_error;
using orlo::sqlite::Statement;
using orlo::sqlite::WriteTransaction;

constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;
constexpr std::int64_t kLargestEntry = 0xFFFFFFFFLL;
constexpr char kDatabaseName[] = "tavu_s.db";
constexpr char kCacheFilePrefix[] = "tavu_s";
constexpr char kCacheFileSuffix[] = ".tmp";
constexpr std::size_t kCacheFileNameLength = 6 + 16 + 4;
// The marker of a row whose file is being written by a spill of a complete
// entry, for the moment before it gets its size; inside one transaction, so
// no other process sees it.
constexpr RunId kBeingWritten = -1;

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

// What the database's own errors say of the file: damaged, or not a cache
// index of ours (a schema statement failed). Anything else (busy, locked,
// read-only, no memory, no access, a full disk) says nothing of the file,
// which is then kept as it is.
bool SaysDamaged(int primaryCode) {
  switch (primaryCode) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_ERROR:
    case SQLITE_SCHEMA:
    case SQLITE_MISMATCH:
    case SQLITE_FORMAT:
    case SQLITE_RANGE:
      return true;
    default:
      return false;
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
        updateSizeById(db, "UPDATE entry SET size = ? WHERE rowid = ?"),
        markCompleteOfRun(db,
                          "UPDATE entry SET completed = 0 WHERE aidx = (" TAVU_ARCHIVE_OF_KEY ") AND idx = ? AND "
                          "completed = ? AND size = ?"),
        deleteFound(db, "DELETE FROM entry WHERE rowid = ? AND aidx = ? AND idx = ? AND size = ? AND completed = 0"),
        otherRuns(db,
                  "SELECT DISTINCT archive.idx, archive.path, archive.mtime, archive.size FROM archive, entry WHERE "
                  "archive.idx = entry.aidx AND entry.completed <> 0 AND entry.completed <> ?"),
        otherRunsOf(db, "SELECT rowid FROM entry WHERE aidx = ? AND completed <> 0 AND completed <> ?"),
        deleteOtherRunsOf(db, "DELETE FROM entry WHERE aidx = ? AND completed <> 0 AND completed <> ?"),
        countComplete(db, "SELECT COUNT(*) FROM entry WHERE aidx = (" TAVU_ARCHIVE_OF_KEY ") AND idx = ? AND completed = 0"),
        countEntry(db, "SELECT COUNT(*) FROM entry WHERE aidx = (" TAVU_ARCHIVE_OF_KEY ") AND idx = ?"),
        completeIndices(db, "SELECT idx FROM entry WHERE aidx = (" TAVU_ARCHIVE_OF_KEY ") AND completed = 0"),
        completeSize(db, "SELECT size FROM entry WHERE aidx = (" TAVU_ARCHIVE_OF_KEY ") AND idx = ? AND completed = 0"),
        entryOfKey(db, "SELECT size, completed, rowid, aidx FROM entry WHERE aidx = (" TAVU_ARCHIVE_OF_KEY ") AND idx = ?"),
        rowById(db, "SELECT aidx, idx, size, completed FROM entry WHERE rowid = ?"),
        sumSize(db, "select sum(size) from entry"),
        insertEntry(db, "INSERT INTO entry (aidx, idx, size, completed) VALUES (?, ?, ?, ?)"),
        finishEntry(db, "UPDATE entry SET size = ?, completed = ? WHERE rowid = ?"),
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
  Statement updateSizeById;
  Statement markCompleteOfRun;
  Statement deleteFound;
  Statement otherRuns;
  Statement otherRunsOf;
  Statement deleteOtherRunsOf;
  Statement countComplete;
  Statement countEntry;
  Statement completeIndices;
  Statement completeSize;
  Statement entryOfKey;
  Statement rowById;
  Statement sumSize;
  Statement insertEntry;
  Statement finishEntry;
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

// Inside the caller's write transaction, so that the row is never seen
// without the entry it is made for.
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
  row->aidx = aidx;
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

// Inside the caller's write transaction: no other process can give the
// rowid to a new row, and make its file, between the two removals.
void SolidCacheDisk::DropEntryRow(std::int64_t rowid, std::int64_t aidx) {
  platform::RemoveFile(CacheFileName(rowid));
  {
    Statement& s = statements_->deleteEntryRow;
    ResetOnExit reset(s);
    s.Bind(1, rowid).Run();
  }
  DropArchiveIfEmpty(aidx);
}

// Only archives that no run decodes now (their lock is free): a run of
// another archive may be writing at this moment, in this process or another.
void SolidCacheDisk::DiscardOtherRunsLocked(RunId keep) {
  std::map<std::int64_t, ArchiveKey> archives;
  {
    Statement& s = statements_->otherRuns;
    ResetOnExit reset(s);
    s.Bind(1, keep);
    while (s.Step()) {
      ArchiveKey key;
      key.path = s.ColumnText(1);
      key.mtime = s.ColumnInt64(2);
      key.size = s.ColumnInt64(3);
      key.valid = true;
      archives.emplace(s.ColumnInt64(0), key);
    }
  }
  const std::string lockName = platform::ExtractorLockName(folder_);
  for (const auto& [aidx, key] : archives) {
    if (!NoRunDecodes(lockName, key)) continue;
    std::vector<std::int64_t> rowids;
    {
      Statement& s = statements_->otherRunsOf;
      ResetOnExit reset(s);
      s.Bind(1, aidx).Bind(2, keep);
      while (s.Step()) rowids.push_back(s.ColumnInt64(0));
    }
    for (const std::int64_t rowid : rowids) platform::RemoveFile(CacheFileName(rowid));
    {
      Statement& s = statements_->deleteOtherRunsOf;
      ResetOnExit reset(s);
      s.Bind(1, aidx).Bind(2, keep).Run();
    }
    DropArchiveIfEmpty(aidx);
  }
}

// The tier purges when the new total would reach its limit, equality
// included, so a limit of 0 purges before every store. Rows left in
// progress by runs that are gone count in the total and go first.
void SolidCacheDisk::PurgeFor(std::int64_t aidx, std::uint64_t size, RunId run) {
  const std::int32_t limitSetting = limit.load();
  if (limitSetting < 0) return;
  const std::uint64_t limitBytes = static_cast<std::uint64_t>(limitSetting) * kMegabyte;
  std::uint64_t total = SumSizeLocked() + size;
  if (total < limitBytes) return;
  DiscardOtherRunsLocked(run);
  total = SumSizeLocked() + size;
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

// Inside the caller's write transaction. The row gets its size once the
// file holds the bytes, so that it never claims more than the file has.
bool SolidCacheDisk::CreateEntry(std::int64_t aidx, std::uint32_t idx, const void* data, std::uint32_t size,
                                 RunId marker) {
  {
    Statement& s = statements_->insertEntry;
    ResetOnExit reset(s);
    s.Bind(1, aidx).Bind(2, std::int64_t{idx}).Bind(3, std::int64_t{0}).Bind(4, marker != 0 ? marker : kBeingWritten);
    s.Run();
  }
  const std::int64_t rowid = db_->LastInsertRowid();
  const std::string name = CacheFileName(rowid);
  // Row numbers are given again after a row is removed, and a reader may
  // still have the file of the removed row mapped: a file of that name is
  // removed and made anew, never truncated, so that what the reader maps
  // never changes under it. Where an open file cannot be removed
  // (Windows), it cannot be written either, and the entry is not kept; a
  // name that is not ours to remove is never written into.
  if (!WriteAndClose(platform::CreatePrivateFile(name), data, size) || !FileHolds(name, size)) {
    DropEntryRow(rowid, aidx);
    return false;
  }
  Statement& s = statements_->finishEntry;
  ResetOnExit reset(s);
  s.Bind(1, std::int64_t{size}).Bind(2, marker).Bind(3, rowid).Run();
  return true;
}

// The caller has checked that the row is its run's and ends where the
// bytes start.
bool SolidCacheDisk::AppendToEntry(const EntryRow& row, const void* data, std::uint32_t size) {
  const std::int64_t newSize = row.size + size;
  const std::string name = CacheFileName(row.rowid);
  // The file must hold exactly the row's bytes: one found missing, not
  // ours or changed would be grown into something the row does not
  // describe.
  if (newSize > kLargestEntry ||
      !WriteAndClose(platform::OpenPrivateFileForAppend(name, static_cast<std::uint64_t>(row.size)), data, size) ||
      !FileHolds(name, static_cast<std::uint64_t>(newSize))) {
    DropEntryRow(row.rowid, row.aidx);
    return false;
  }
  Statement& s = statements_->updateSizeById;
  ResetOnExit reset(s);
  s.Bind(1, newSize).Bind(2, row.rowid).Run();
  return true;
}

bool SolidCacheDisk::IndexIsCurrent() {
  if (!platform::kOpenFilesMayBeReplaced || folder_.empty()) return true;
  platform::FileIdentity now;
  const std::u16string path = platform::ToUtf16(folder_ + kDatabaseName, platform::CodePage::Ansi);
  return platform::QueryFileIdentity(path, &now) && now.volume == indexVolume_ && now.file == indexFile_;
}

// For changes (exclusive hold): the folder's index is the one written to.
bool SolidCacheDisk::EnsureCurrentIndex() {
  if (IndexIsCurrent()) return true;
  try {
    CloseQuietly();
    OpenFolderDatabase(false);
  } catch (const std::exception&) {
    return false;
  }
  return usable_;
}

// ---- Questions ----

bool SolidCacheDisk::IsComplete(const ArchiveKey& key, std::uint32_t idx) {
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (!usable_ || !key.valid) return false;
  return CountForKey(statements_->countComplete, key, idx) > 0;
}

bool SolidCacheDisk::HasEntryRow(const ArchiveKey& key, std::uint32_t idx) {
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (!usable_ || !key.valid) return false;
  return CountForKey(statements_->countEntry, key, idx) > 0;
}

std::vector<std::uint32_t> SolidCacheDisk::CompleteIndices(const ArchiveKey& key) {
  std::lock_guard<std::mutex> guard(statementsLock_);
  std::vector<std::uint32_t> indices;
  if (!usable_ || !key.valid) return indices;
  Statement& s = statements_->completeIndices;
  ResetOnExit reset(s);
  s.Bind(1, key.path).Bind(2, key.mtime).Bind(3, key.size);
  while (s.Step()) indices.push_back(static_cast<std::uint32_t>(s.ColumnInt64(0)));
  return indices;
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

bool SolidCacheDisk::AppendChunk(const ArchiveKey& key, std::uint32_t idx, std::uint64_t offset, const void* data,
                                 std::uint32_t size, RunId run) {
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (!usable_ || !key.valid || !EnsureCurrentIndex()) return false;
  WriteTransaction transaction(*db_);
  std::int64_t aidx = ArchiveIdx(key);
  EntryRow row;
  if (aidx != 0 && FindEntry(aidx, idx, &row)) {
    // Complete already (another process's run): nothing to add.
    if (row.completed == 0) return true;
    if (row.completed != run || row.size < 0 || static_cast<std::uint64_t>(row.size) != offset) return false;
    const bool kept = AppendToEntry(row, data, size);
    transaction.Commit();
    return kept;
  }
  // The entry's start is gone (cleared, purged or never kept): what follows
  // it must not become an entry of its own.
  if (offset != 0) return false;
  aidx = EnsureArchive(key);
  PurgeFor(aidx, size, run);
  // The purge spares the current archive; looked up again all the same.
  aidx = EnsureArchive(key);
  const bool kept = CreateEntry(aidx, idx, data, size, run);
  transaction.Commit();
  return kept;
}

std::size_t SolidCacheDisk::StoreEntries(const ArchiveKey& key, const std::vector<WholeEntry>& entries, RunId run) {
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (!usable_ || !key.valid || entries.empty() || !EnsureCurrentIndex()) return 0;
  WriteTransaction transaction(*db_);
  std::uint64_t bytes = 0;
  for (const WholeEntry& entry : entries) bytes += entry.size;
  PurgeFor(EnsureArchive(key), bytes, run);
  std::size_t kept = 0;
  for (const WholeEntry& entry : entries) {
    // Looked up for every entry: the purge spares the current archive, but
    // a failed write before may have removed its last row, and its row too.
    const std::int64_t aidx = EnsureArchive(key);
    EntryRow row;
    if (FindEntry(aidx, entry.idx, &row)) {
      if (row.completed == 0) {  // already complete: kept as it is
        ++kept;
        continue;
      }
      // Left behind by a run that is gone; the spilled bytes replace it.
      platform::RemoveFile(CacheFileName(row.rowid));
      Statement& s = statements_->deleteEntryRow;
      ResetOnExit reset(s);
      s.Bind(1, row.rowid).Run();
    }
    if (CreateEntry(aidx, entry.idx, entry.data, entry.size, entry.writer)) ++kept;
  }
  transaction.Commit();
  return kept;
}

bool SolidCacheDisk::MarkComplete(const ArchiveKey& key, std::uint32_t idx, RunId run, std::uint64_t size) {
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (!usable_ || !key.valid || !EnsureCurrentIndex()) return false;
  Statement& s = statements_->markCompleteOfRun;
  ResetOnExit reset(s);
  s.Bind(1, key.path).Bind(2, key.mtime).Bind(3, key.size).Bind(4, std::int64_t{idx}).Bind(5, run);
  s.Bind(6, static_cast<std::int64_t>(size)).Run();
  return db_->Changes() == 1;
}

void SolidCacheDisk::RemoveArchive(const ArchiveKey& key) {
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (!usable_ || !key.valid || !EnsureCurrentIndex()) return;
  WriteTransaction transaction(*db_);
  const std::int64_t aidx = ArchiveIdx(key);
  if (aidx != 0) PurgeArchive(aidx, ~std::uint64_t{0});
  transaction.Commit();
}

void SolidCacheDisk::DiscardIncomplete(const ArchiveKey& key) {
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (!usable_ || !key.valid || !EnsureCurrentIndex()) return;
  WriteTransaction transaction(*db_);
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
  transaction.Commit();
}

void SolidCacheDisk::DiscardOtherRuns(RunId keep) {
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (!usable_ || !EnsureCurrentIndex()) return;
  WriteTransaction transaction(*db_);
  DiscardOtherRunsLocked(keep);
  transaction.Commit();
}

void SolidCacheDisk::RemoveFoundEntry(const FoundEntry& found) {
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (!usable_ || !EnsureCurrentIndex()) return;
  WriteTransaction transaction(*db_);
  Statement& s = statements_->deleteFound;
  {
    ResetOnExit reset(s);
    s.Bind(1, found.rowid).Bind(2, found.aidx).Bind(3, std::int64_t{found.idx}).Bind(4, found.size).Run();
  }
  // Another row under that number is another entry, with a file of its own.
  if (db_->Changes() == 1) {
    platform::RemoveFile(CacheFileName(found.rowid));
    DropArchiveIfEmpty(found.aidx);
  }
  transaction.Commit();
}

void SolidCacheDisk::RecoverIfDamaged(const std::exception& error) {
  const auto* sqlite = dynamic_cast<const sqlite_error*>(&error);
  if (sqlite == nullptr) return;
  const int code = sqlite->primaryCode();
  if (code != SQLITE_CORRUPT && code != SQLITE_NOTADB) return;
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (!usable_ || folder_.empty()) return;
  usable_ = false;
  try {
    EmptyInPlaceAndPrepare(Utf8FromAnsi(folder_ + kDatabaseName));
  } catch (const std::exception&) {
    CloseQuietly();
    OpenTemporary();
  }
}

void SolidCacheDisk::ReopenIfReplaced() {
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (usable_) EnsureCurrentIndex();
}

// ---- Reads ----

SolidCacheDisk::ReadResult SolidCacheDisk::Read(const ArchiveKey& key, std::uint32_t idx, std::uint32_t size,
                                                const std::optional<std::uint32_t>& crc, ByteSink& sink,
                                                FoundEntry* found) {
  EntryRow row;
  {
    std::lock_guard<std::mutex> guard(statementsLock_);
    if (!usable_ || !key.valid) return ReadResult::Absent;
    if (!IndexIsCurrent()) return ReadResult::IndexReplaced;
    Statement& s = statements_->entryOfKey;
    ResetOnExit reset(s);
    s.Bind(1, key.path).Bind(2, key.mtime).Bind(3, key.size).Bind(4, std::int64_t{idx});
    if (!s.Step()) return ReadResult::Absent;
    row.size = s.ColumnInt64(0);
    row.completed = s.ColumnInt64(1);
    row.rowid = s.ColumnInt64(2);
    row.aidx = s.ColumnInt64(3);
    if (row.completed != 0 || row.size < 0) return ReadResult::Absent;
  }
  found->rowid = row.rowid;
  found->aidx = row.aidx;
  found->idx = idx;
  found->size = row.size;
  // The folder changes only under an exclusive hold, which excludes this
  // read; the file of a complete row is no longer written.
  platform::MappedFile file;
  const auto stored = static_cast<std::uint64_t>(row.size);
  const bool mapped = file.Open(CacheFileName(row.rowid), true);
  {
    // Another process may have removed the row meanwhile, and SQLite gives
    // a removed row's number to the next row inserted: the file mapped may
    // then belong to another entry. It is served only when the row is still
    // the one looked up.
    std::lock_guard<std::mutex> guard(statementsLock_);
    Statement& s = statements_->rowById;
    ResetOnExit reset(s);
    s.Bind(1, row.rowid);
    if (!s.Step() || s.ColumnInt64(0) != row.aidx || s.ColumnInt64(1) != std::int64_t{idx} ||
        s.ColumnInt64(2) != row.size || s.ColumnInt64(3) != 0)
      return ReadResult::Absent;
  }
  if (!mapped || file.size() != stored) return ReadResult::Damaged;
  // An empty file has no view; a block of no bytes still goes to the sink.
  static const unsigned char kNoBytes = 0;
  const unsigned char* bytes = stored != 0 ? file.data() : &kNoBytes;
  if (crc && platform::Crc32(bytes, static_cast<std::size_t>(stored)) != *crc) return ReadResult::Mismatch;
  const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(stored, size));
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

// The user's clear: every row and every cache file of the folder go in one
// transaction, so that no other process adds a row (and makes its file)
// halfway; the index itself stays the same file.
void SolidCacheDisk::EmptyIndexAndFiles() {
  WriteTransaction transaction(*db_);
  for (const std::string& name : platform::ListFolderFiles(folder_)) {
    if (IsCacheFileName(name)) platform::RemoveFile(folder_ + name);
  }
  db_->Exec("DELETE FROM entry");
  db_->Exec("DELETE FROM archive");
  transaction.Commit();
}

// Inside InitSchema's write transaction.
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

// The schema is read, made or migrated in one write transaction: a second
// process opening a new folder at the same moment waits for it and finds
// the finished schema, never half of it.
void SolidCacheDisk::InitSchema() {
  // A rollback journal, kept between transactions: without one, a process
  // killed in the middle of a commit leaves the pages of half of it in the
  // file (an index that disagrees with its table, found only by a full
  // check); with it, the next process to open the file rolls the commit
  // back. Not synchronised: the cache is disposable when the machine itself
  // goes down, not when a host is killed.
  db_->Exec("PRAGMA journal_mode = PERSIST");
  db_->Exec("PRAGMA synchronous = OFF");
  db_->Exec("PRAGMA temp_store = MEMORY");
  // The first read of the file: one that is no database fails here with
  // the database's own code (SQLITE_NOTADB, SQLITE_BUSY, ...).
  WriteTransaction transaction(*db_);
  const std::int64_t version = SingleInt64(*db_, "pragma user_version");
  if (version <= 0) {
    // Before the first table: it fixes the new database's encoding.
    db_->Exec("PRAGMA encoding = \"UTF-8\"");
    db_->Exec("PRAGMA user_version = 2");
    db_->Exec(kCreateArchiveTable);
    db_->Exec(kCreateEntryTable);
  } else {
    {
      Statement encoding(*db_, "pragma encoding");
      if (encoding.Step() && encoding.ColumnText(0) != "UTF-8")
        throw sqlite_error("the cache database is not UTF-8", SQLITE_NOTADB);
    }
    {
      // The whole check, indexes against their tables too: a process killed
      // in the middle of a commit (there is no journal) can leave an index
      // page from before it, which quick_check does not see and which makes
      // later changes fail.
      Statement check(*db_, "PRAGMA integrity_check");
      if (check.Step() && check.ColumnText(0) != "ok")
        throw sqlite_error("the cache database is damaged: " + check.ColumnText(0), SQLITE_CORRUPT);
    }
    if (version == 1) MigrateFromVersion1();
  }
  transaction.Commit();
}

// Archives whose file has changed or gone since their entries were made
// lose the entries and their files; entries no archive owns go, and so do
// archives without entries. One transaction: another process's new archive
// row is never seen before its first entry.
void SolidCacheDisk::Validate() {
  WriteTransaction transaction(*db_);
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
  std::vector<std::int64_t> rowids;
  {
    Statement rows(*db_, "SELECT rowid FROM entry WHERE aidx = ?");
    for (const std::int64_t aidx : stale) {
      ResetOnExit reset(rows);
      rows.Bind(1, aidx);
      while (rows.Step()) rowids.push_back(rows.ColumnInt64(0));
    }
  }
  {
    Statement orphans(*db_, "SELECT rowid FROM entry WHERE aidx NOT IN (SELECT idx FROM archive)");
    while (orphans.Step()) rowids.push_back(orphans.ColumnInt64(0));
  }
  for (const std::int64_t rowid : rowids) platform::RemoveFile(CacheFileName(rowid));
  {
    Statement drop(*db_, "DELETE FROM entry WHERE aidx = ?");
    for (const std::int64_t aidx : stale) {
      ResetOnExit reset(drop);
      drop.Bind(1, aidx).Run();
    }
  }
  db_->Exec("DELETE FROM entry WHERE aidx NOT IN (SELECT idx FROM archive)");
  db_->Exec("DELETE FROM archive WHERE idx NOT IN (SELECT aidx FROM entry)");
  transaction.Commit();
}

void SolidCacheDisk::OpenAndPrepare(const std::string& utf8Name, bool validate) {
  if (!db_->isOpen()) db_->Open(utf8Name);
  InitSchema();
  statements_ = std::make_unique<Statements>(*db_);
  if (validate) Validate();
  platform::FileIdentity identity;
  const std::u16string path = platform::ToUtf16(folder_ + kDatabaseName, platform::CodePage::Ansi);
  if (platform::QueryFileIdentity(path, &identity)) {
    indexVolume_ = identity.volume;
    indexFile_ = identity.file;
  }
  usable_ = true;
}

// The damaged or foreign index emptied in place and made afresh, with the
// cache files of its rows, whose names nobody knows any more.
void SolidCacheDisk::EmptyInPlaceAndPrepare(const std::string& utf8Name) {
  // A connection of its own for the reset: one that has read the old file
  // keeps what it read of it (its text encoding among them).
  CloseQuietly();
  db_->Open(utf8Name);
  db_->EmptyInPlace();
  db_->Close();
  OpenAndPrepare(utf8Name, false);
  EmptyIndexAndFiles();
}

// Errors that say the database is busy, read-only or out of reach say
// nothing about the file: it is kept, and the tier stays unusable for now.
// One that is damaged or not ours in schema is emptied in place, never
// deleted: another process may have it open, and must go on with the same
// index as this one.
void SolidCacheDisk::OpenFolderDatabase(bool validate) {
  usable_ = false;
  std::string utf8Name;
  try {
    utf8Name = Utf8FromAnsi(folder_ + kDatabaseName);
  } catch (const sqlite_error&) {
    OpenTemporary();
    throw;
  }
  if (!platform::EnsurePrivateFile(folder_ + kDatabaseName)) {
    OpenTemporary();
    throw sqlite_error("the cache folder's index is not a file of this user's: " + folder_ + kDatabaseName,
                       SQLITE_CANTOPEN);
  }
  try {
    db_->Close();
    OpenAndPrepare(utf8Name, validate);
    return;
  } catch (const sqlite_error& error) {
    statements_.reset();
    if (!SaysDamaged(error.primaryCode())) {
      CloseQuietly();
      OpenTemporary();
      throw;
    }
  } catch (const std::logic_error&) {
    // A statement of ours could not be prepared: not our schema.
    statements_.reset();
  }
  try {
    EmptyInPlaceAndPrepare(utf8Name);
  } catch (const std::exception& error) {
    CloseQuietly();
    OpenTemporary();
    if (const auto* sqlite = dynamic_cast<const sqlite_error*>(&error)) throw *sqlite;
    throw sqlite_error(error.what(), SQLITE_ERROR);
  }
}

void SolidCacheDisk::SetFolder(const std::string& folder) {
  std::lock_guard<std::mutex> guard(statementsLock_);
  const std::string wanted = config::FolderWithSeparator(folder);
  // An unusable folder is tried again: it may have been made meanwhile.
  if (wanted == folder_ && usable_) return;
  CloseDatabase();
  usable_ = false;
  if (!folder_.empty() && folder_ != wanted) {
    // Failed moves are not reported: what stays behind is not found. A
    // process still on the old folder finds its index gone from there and
    // opens that folder's anew.
    platform::MoveFileReplacing(folder_ + kDatabaseName, wanted + kDatabaseName);
    platform::MoveFileReplacing(folder_ + kDatabaseName + "-journal", wanted + kDatabaseName + "-journal");
    for (const std::string& name : platform::ListFolderFiles(folder_)) {
      if (IsCacheFileName(name)) platform::MoveFileReplacing(folder_ + name, wanted + name);
    }
  }
  folder_ = wanted;
  OpenFolderDatabase(true);
}

void SolidCacheDisk::Reset() {
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (folder_.empty()) return;
  if (!usable_ || !IndexIsCurrent()) {
    CloseQuietly();
    OpenFolderDatabase(false);
  }
  try {
    EmptyIndexAndFiles();
  } catch (const sqlite_error& error) {
    if (!SaysDamaged(error.primaryCode())) throw;
    // Damaged meanwhile: emptied in place and made afresh.
    usable_ = false;
    try {
      EmptyInPlaceAndPrepare(Utf8FromAnsi(folder_ + kDatabaseName));
    } catch (...) {
      CloseQuietly();
      OpenTemporary();
      throw;
    }
  }
}

}  // namespace solid_cache
