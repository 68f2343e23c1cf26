// The disk tier's entry rows and their cache files: the name a row's file
// has, reading rows, telling whether a row is still the one found, and the
// one helper that drops rows with their files (DropRows). Every place that
// removes rows and files (purge, discards, a failed write, a damaged file,
// the migration, the check at open) goes through it.
//
// Invariants kept here:
// - A row's file is named by the row's number alone, high word then low
//   ("tavu_sHHHHHHHHLLLLLLLL.tmp"): every process and every version of the
//   module finds the same file for the same row.
// - A cache file is removed only after its row was deleted, and a row is
//   deleted only while it is still the one found (same rowid, archive, item,
//   size and state): SQLite gives a removed row's number to the next row
//   inserted, whose file is another entry's.
// - An archive row left without entries goes with the last of them (unless
//   the caller stores into that archive in the same transaction), so that no
//   archive row is seen without an entry.
// - All of it runs inside the caller's write transaction, with
//   statementsLock_ held: no other process gives a number to a new row, and
//   makes its file, between the delete and the removal.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "solid_cache/solid_cache_disk.h"
#include "solid_cache/solid_cache_disk_sql.h"
#include "solid_cache/sqlite_db.h"

namespace solid_cache {

namespace {

using orlo::sqlite::ResetOnExit;
using orlo::sqlite::Statement;

constexpr char kCacheFilePrefix[] = "tavu_s";
constexpr char kCacheFileSuffix[] = ".tmp";
constexpr std::size_t kCacheFilePrefixLength = sizeof kCacheFilePrefix - 1;
constexpr std::size_t kCacheFileSuffixLength = sizeof kCacheFileSuffix - 1;
constexpr std::size_t kCacheFileNameLength = kCacheFilePrefixLength + 16 + kCacheFileSuffixLength;

}  // namespace

std::string SolidCacheDisk::CacheFileName(std::int64_t rowid) const {
  const auto value = static_cast<std::uint64_t>(rowid);
  char name[32];
  std::snprintf(name, sizeof name, "%s%08X%08X%s", kCacheFilePrefix, static_cast<unsigned>(value >> 32),
                static_cast<unsigned>(value & 0xFFFFFFFFU), kCacheFileSuffix);
  return folder_ + name;
}

bool SolidCacheDisk::IsCacheFileName(const std::string& name) {
  return name.size() == kCacheFileNameLength && name.compare(0, kCacheFilePrefixLength, kCacheFilePrefix) == 0 &&
         name.compare(kCacheFileNameLength - kCacheFileSuffixLength, kCacheFileSuffixLength, kCacheFileSuffix) == 0;
}

// The columns rowid, aidx, idx, size, completed, in that order.
SolidCacheDisk::EntryRow SolidCacheDisk::ReadEntryRow(const Statement& s) {
  EntryRow row;
  row.rowid = s.ColumnInt64(0);
  row.aidx = s.ColumnInt64(1);
  row.idx = static_cast<std::uint32_t>(s.ColumnInt64(2));
  row.size = s.ColumnInt64(3);
  row.completed = s.ColumnInt64(4);
  return row;
}

// The rows of a bound question, in its order, until their sizes add up to
// `enoughBytes` or the rows end; the question is reset after.
std::vector<SolidCacheDisk::EntryRow> SolidCacheDisk::CollectRows(Statement& select, std::uint64_t enoughBytes) {
  ResetOnExit reset(select);
  std::vector<EntryRow> rows;
  std::uint64_t bytes = 0;
  while (select.Step()) {
    rows.push_back(ReadEntryRow(select));
    bytes += rows.back().size > 0 ? static_cast<std::uint64_t>(rows.back().size) : 0;
    if (bytes >= enoughBytes) break;
  }
  return rows;
}

bool SolidCacheDisk::IsStillRow(const EntryRow& row) {
  if (statements_ == nullptr) return false;  // no index open: no row is
  Statement& s = statements_->entryById;
  ResetOnExit reset(s);
  s.Bind(1, row.rowid);
  return s.Step() && ReadEntryRow(s) == row;
}

// Row by row, so that a failure in the middle leaves no row whose file is
// gone: each row that is still the one found is deleted, then its file
// removed. A row under that number now is another entry, with a file of its
// own, and both stay.
void SolidCacheDisk::DropRows(const std::vector<EntryRow>& rows, EmptiedArchive emptied) {
  std::set<std::int64_t> archives;
  for (const EntryRow& row : rows) {
    if (!IsStillRow(row)) continue;
    {
      Statement& s = statements_->deleteEntryById;
      ResetOnExit reset(s);
      s.Bind(1, row.rowid).Run();
    }
    platform::RemoveFile(CacheFileName(row.rowid));
    archives.insert(row.aidx);
  }
  if (emptied == EmptiedArchive::Keep) return;
  for (const std::int64_t aidx : archives) {
    Statement& s = statements_->deleteArchiveIfEmpty;
    ResetOnExit reset(s);
    s.Bind(1, aidx).Run();
  }
}

}  // namespace solid_cache
