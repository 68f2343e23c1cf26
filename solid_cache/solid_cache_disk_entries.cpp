// The disk tier's entries: the questions about them, the stores (a chunk at
// an entry's end, whole entries of a spill), completion, the discards of
// what runs left in progress, the removal of an archive's entries, and the
// purge that keeps the tier within its limit.
//
// Invariants kept here:
// - Every change is one write transaction (BEGIN IMMEDIATE), and an archive
//   row is made in the same one as its first entry row; nothing is stored
//   under an invalid key.
// - An entry grows only from its start, by the run whose marker its row
//   carries: a chunk is taken only at the row's current size; an entry
//   whose first chunk is missing is never created, and one that missed a
//   chunk is never marked complete.
// - A row never claims more bytes than its file holds: it gets its size only
//   once the file holds the bytes, and a write that fails drops the row with
//   its file.
// - A new entry's file is made anew under its name (a removed row's number
//   is given again, and a reader may still map the old file): never
//   truncated, never through a link, never into a name that exists; a chunk
//   is appended only to a file of ours that holds exactly the row's bytes.
// - The purge takes only complete entries of archives other than the one
//   being stored, and rows in progress (of other runs) only of archives no
//   run decodes now.
// - Rows and their files go only through DropRows (solid_cache_disk_rows.cpp).
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "platform/extractor_lock.h"
#include "platform/files.h"
#include "platform/private_files.h"
#include "solid_cache/archive_lock.h"
#include "solid_cache/side_by_side.h"
#include "solid_cache/solid_cache_disk.h"
#include "solid_cache/solid_cache_disk_sql.h"
#include "solid_cache/sqlite_db.h"

namespace solid_cache {

namespace {

using disk_sql::BindArchiveKey;
using orlo::sqlite::ResetOnExit;
using orlo::sqlite::Statement;
using orlo::sqlite::WriteTransaction;

constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;
constexpr std::int64_t kLargestEntry = 0xFFFFFFFFLL;
// The marker of a row whose file is being written by a spill of a complete
// entry, for the moment before it gets its size; inside one transaction, so
// no other process sees it.
constexpr RunId kBeingWritten = -1;
// The files of one spill are written by this many threads at once.
constexpr std::size_t kMostWriters = 4;

// Writes the bytes and closes the file; false when any of it failed.
bool WriteAndClose(std::FILE* file, const void* data, std::uint32_t size) {
  if (file == nullptr) return false;
  bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
  if (std::fclose(file) != 0) ok = false;
  return ok;
}

bool FileHolds(const std::string& path, std::uint64_t size) {
  std::uint64_t held = 0;
  return platform::QueryFileSize(path, &held) && held == size;
}

// The count of a question about one entry of the key's archive.
std::int64_t CountForKey(Statement& s, const ArchiveKey& key, std::uint32_t idx) {
  ResetOnExit reset(s);
  BindArchiveKey(s, key).Bind(4, std::int64_t{idx});
  return s.Step() ? s.ColumnInt64(0) : 0;
}

}  // namespace

// ---- Inner operations (statementsLock_ held) ----

std::int64_t SolidCacheDisk::ArchiveIdx(const ArchiveKey& key) {
  Statement& s = statements_->archiveOfKey;
  ResetOnExit reset(s);
  BindArchiveKey(s, key);
  return s.Step() ? s.ColumnInt64(0) : 0;
}

// Inside the caller's write transaction, so that the row is never seen
// without the entry it is made for.
std::int64_t SolidCacheDisk::EnsureArchive(const ArchiveKey& key) {
  const std::int64_t aidx = ArchiveIdx(key);
  if (aidx != 0) return aidx;
  Statement& s = statements_->insertArchive;
  ResetOnExit reset(s);
  BindArchiveKey(s, key).Run();
  return db_->LastInsertRowid();
}

bool SolidCacheDisk::FindEntry(std::int64_t aidx, std::uint32_t idx, EntryRow* row) {
  Statement& s = statements_->entryOfArchive;
  ResetOnExit reset(s);
  s.Bind(1, aidx).Bind(2, std::int64_t{idx});
  if (!s.Step()) return false;
  *row = ReadEntryRow(s);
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

// Only archives that no run decodes now (their lock is free): a run of
// another archive may be writing at this moment, in this process or another.
void SolidCacheDisk::DiscardOtherRunsLocked(RunId keep) {
  std::map<std::int64_t, ArchiveKey> archives;
  {
    Statement& s = statements_->archivesWithOtherRuns;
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
    if (NoRunDecodes(lockName, key)) DropRows(CollectRows(statements_->otherRunsRowsOf.Bind(1, aidx).Bind(2, keep)));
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
      Statement& s = statements_->purgeVictim;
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
  DropRows(CollectRows(statements_->completeRowsOf.Bind(1, aidx), amount));
}

// Inside the caller's write transaction. The row gets its size once the
// file holds the bytes, so that it never claims more than the file has.
std::int64_t SolidCacheDisk::InsertEntryRow(std::int64_t aidx, std::uint32_t idx, RunId marker) {
  Statement& s = statements_->insertEntry;
  ResetOnExit reset(s);
  const RunId completed = marker != 0 ? marker : kBeingWritten;
  s.Bind(1, aidx).Bind(2, std::int64_t{idx}).Bind(3, std::int64_t{0}).Bind(4, completed).Run();
  return db_->LastInsertRowid();
}

// Row numbers are given again after a row is removed, and a reader may
// still have the file of the removed row mapped (on Windows only a file
// past 64 MB; a smaller one is read and let go of): a file of that name is
// removed and made anew, never truncated, so that what the reader maps
// never changes under it. Where an open file cannot be removed (Windows),
// it cannot be written either, and the entry is not kept; a name that is
// not ours to remove is never written into. Touches no statement: the
// files of one spill are written side by side.
bool SolidCacheDisk::WriteEntryFile(std::int64_t rowid, const void* data, std::uint32_t size) const {
  const std::string name = CacheFileName(rowid);
  return WriteAndClose(platform::CreatePrivateFile(name), data, size) && FileHolds(name, size);
}

void SolidCacheDisk::FinishEntryRow(std::int64_t rowid, std::uint32_t size, RunId marker) {
  Statement& s = statements_->finishEntry;
  ResetOnExit reset(s);
  s.Bind(1, std::int64_t{size}).Bind(2, marker).Bind(3, rowid).Run();
}

bool SolidCacheDisk::CreateEntry(std::int64_t aidx, std::uint32_t idx, const void* data, std::uint32_t size,
                                 RunId marker) {
  EntryRow row;
  row.aidx = aidx;
  row.idx = idx;
  row.completed = marker != 0 ? marker : kBeingWritten;
  row.rowid = InsertEntryRow(aidx, idx, marker);
  if (!WriteEntryFile(row.rowid, data, size)) {
    DropRows({row});
    return false;
  }
  FinishEntryRow(row.rowid, size, marker);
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
    DropRows({row});
    return false;
  }
  Statement& s = statements_->updateSize;
  ResetOnExit reset(s);
  s.Bind(1, newSize).Bind(2, row.rowid).Run();
  return true;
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
  BindArchiveKey(s, key);
  while (s.Step()) indices.push_back(static_cast<std::uint32_t>(s.ColumnInt64(0)));
  return indices;
}

bool SolidCacheDisk::CompleteSize(const ArchiveKey& key, std::uint32_t idx, std::uint32_t* size) {
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (!usable_ || !key.valid) return false;
  Statement& s = statements_->completeSize;
  ResetOnExit reset(s);
  BindArchiveKey(s, key).Bind(4, std::int64_t{idx});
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

std::size_t SolidCacheDisk::StoreEntries(const ArchiveKey& key, const std::vector<WholeEntry>& entries, RunId run,
                                         const std::function<bool()>& abandoned) {
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (!usable_ || !key.valid || entries.empty() || !IndexIsCurrent()) return 0;
  WriteTransaction transaction(*db_);
  std::uint64_t bytes = 0;
  for (const WholeEntry& entry : entries) bytes += entry.size;
  PurgeFor(EnsureArchive(key), bytes, run);
  // The rows first, then every file at once, then the rows of the files
  // written get their sizes and those of the others go.
  struct Pending {
    EntryRow row;
    const WholeEntry* entry;
    bool written;
  };
  std::vector<Pending> pending;
  pending.reserve(entries.size());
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
      // An item twice in one spill is written once.
      if (std::any_of(pending.begin(), pending.end(), [&](const Pending& p) { return p.row.rowid == row.rowid; }))
        continue;
      // Left behind by a run that is gone; the spilled bytes replace it,
      // under the same archive row.
      DropRows({row}, EmptiedArchive::Keep);
    }
    row = EntryRow{};
    row.aidx = aidx;
    row.idx = entry.idx;
    row.completed = entry.writer != 0 ? entry.writer : kBeingWritten;
    row.rowid = InsertEntryRow(aidx, entry.idx, entry.writer);
    pending.push_back({row, &entry, false});
  }
  SideBySide(pending.size(), kMostWriters, [&](std::size_t i) {
    pending[i].written = WriteEntryFile(pending[i].row.rowid, pending[i].entry->data, pending[i].entry->size);
  });
  std::vector<std::pair<std::int64_t, const WholeEntry*>> created;
  std::vector<EntryRow> failed;
  for (const Pending& p : pending) {
    if (!p.written) {
      failed.push_back(p.row);
      continue;
    }
    FinishEntryRow(p.row.rowid, p.entry->size, p.entry->writer);
    ++kept;
    created.emplace_back(p.row.rowid, p.entry);
  }
  if (!failed.empty()) DropRows(failed);
  if (abandoned && abandoned()) {
    // Forgotten or cleared while it was written: the rows made here go
    // again in the same transaction, with their files, which no other
    // process has seen.
    for (const auto& [rowid, entry] : created) {
      Statement& s = statements_->deleteEntryById;
      ResetOnExit reset(s);
      s.Bind(1, rowid).Run();
      platform::RemoveFile(CacheFileName(rowid));
    }
    Statement& s = statements_->deleteArchiveIfEmpty;
    ResetOnExit reset(s);
    s.Bind(1, ArchiveIdx(key)).Run();
    transaction.Commit();
    return 0;
  }
  transaction.Commit();
  std::lock_guard<std::mutex> known(knownRowsLock_);
  for (const auto& [rowid, entry] : created)
    if (entry->writer == 0) knownRows_[EntryKey{key, entry->idx}] = KnownRow{rowid, entry->size};
  return kept;
}

bool SolidCacheDisk::MarkComplete(const ArchiveKey& key, std::uint32_t idx, RunId run, std::uint64_t size) {
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (!usable_ || !key.valid || !EnsureCurrentIndex()) return false;
  Statement& s = statements_->markCompleteOfRun;
  ResetOnExit reset(s);
  BindArchiveKey(s, key).Bind(4, std::int64_t{idx}).Bind(5, run).Bind(6, static_cast<std::int64_t>(size)).Run();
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
  DropRows(CollectRows(statements_->incompleteRowsOf.Bind(1, aidx)));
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
  // Found complete by a read, in another transaction: another row under that
  // number is another entry, with a file of its own, and stays.
  EntryRow row;
  row.rowid = found.rowid;
  row.aidx = found.aidx;
  row.idx = found.idx;
  row.size = found.size;
  row.completed = 0;
  DropRows({row});
  transaction.Commit();
}

}  // namespace solid_cache
