// The disk tier's read of a complete entry: the row looked up by key, its
// file mapped, the row looked at again, the bytes checked against the item's
// CRC, and handed to the sink as one block. The read changes nothing: what
// it finds wrong it reports, and the caller removes (under an exclusive
// hold) or reopens the index.
//
// Invariants kept here:
// - Only a complete row (completed = 0) is served, and only while it is
//   still the row looked up once the file is mapped (same rowid, archive,
//   item, size, state): another process may have removed the row meanwhile,
//   and SQLite gives a removed row's number to the next row inserted.
// - The file serves only when it holds exactly the row's `size` bytes, and,
//   where the caller gives the item's CRC, when those bytes have it: else
//   nothing at all is written to the sink.
// - Nothing is read through an index that is no longer the folder's (it was
//   taken away under its name): the caller reopens it first.
// - The statements' lock is held for the database part only, never while
//   the file is mapped, checked or written to the sink.
#include <algorithm>
#include <mutex>

#include "platform/crc32.h"
#include "platform/mapped_file.h"
#include "solid_cache/solid_cache_disk.h"
#include "solid_cache/solid_cache_disk_sql.h"
#include "solid_cache/sqlite_db.h"

namespace solid_cache {

SolidCacheDisk::ReadResult SolidCacheDisk::Read(const ArchiveKey& key, std::uint32_t idx, std::uint32_t size,
                                                const std::optional<std::uint32_t>& crc, ByteSink& sink,
                                                FoundEntry* found) {
  EntryRow row;
  {
    std::lock_guard<std::mutex> guard(statementsLock_);
    if (!usable_ || !key.valid) return ReadResult::Absent;
    if (!IndexIsCurrent()) return ReadResult::IndexReplaced;
    orlo::sqlite::Statement& s = statements_->entryOfKey;
    orlo::sqlite::ResetOnExit reset(s);
    disk_sql::BindArchiveKey(s, key).Bind(4, std::int64_t{idx});
    if (!s.Step()) return ReadResult::Absent;
    row = ReadEntryRow(s);
    if (row.completed != 0 || row.size < 0) return ReadResult::Absent;
  }
  found->rowid = row.rowid;
  found->aidx = row.aidx;
  found->idx = row.idx;
  found->size = row.size;
  // The folder changes only under an exclusive hold, which excludes this
  // read; the file of a complete row is no longer written.
  platform::MappedFile file;
  const auto stored = static_cast<std::uint64_t>(row.size);
  const bool mapped = file.Open(CacheFileName(row.rowid), true);
  {
    // The file mapped may belong to another entry by now: it is served only
    // when the row is still the one looked up.
    std::lock_guard<std::mutex> guard(statementsLock_);
    if (!IsStillRow(row)) return ReadResult::Absent;
  }
  if (!mapped || file.size() != stored) return ReadResult::Damaged;
  // An empty file has no view; a block of no bytes still goes to the sink.
  static const unsigned char kNoBytes = 0;
  const unsigned char* bytes = stored != 0 ? file.data() : &kNoBytes;
  if (crc && platform::Crc32(bytes, static_cast<std::size_t>(stored)) != *crc) return ReadResult::Mismatch;
  const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(stored, size));
  return sink.Write(bytes, count) ? ReadResult::Served : ReadResult::SinkFailed;
}

}  // namespace solid_cache
