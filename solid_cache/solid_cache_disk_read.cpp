// The disk tier's read of a complete entry: the row looked up by key, its
// file mapped, the bytes checked against the item's CRC (or, without one,
// the row looked at again), and handed to the sink as one block. The read changes nothing: what
// it finds wrong it reports, and the caller removes (under an exclusive
// hold) or reopens the index.
//
// Invariants kept here:
// - Only a complete row (completed = 0) is served. Another process may
//   have removed the row once it was looked up, and SQLite gives a removed
//   row's number to the next row inserted, so the file may hold another
//   entry by the time it is read: where the caller gives the item's CRC,
//   only bytes of the item's size and CRC are served (the item's own bytes,
//   whichever row holds them now); where it gives none, only while the row
//   is still the one looked up (same rowid, archive, item, size, state).
//   A file found wrong is reported only while the row is still the one
//   looked up; else the entry is absent.
// - The file serves only when it holds exactly the row's `size` bytes, and,
//   where the caller gives the item's CRC, when those bytes have it: else
//   nothing at all is written to the sink.
// - Nothing is read through an index that is no longer the folder's (it was
//   taken away under its name): the caller reopens it first.
// - A row this process stored or read before (knownRows_) is read without
//   the index, and only served with the item's size and CRC, as above.
// - The statements' lock is held for the database part only, never while
//   the file is mapped, checked or written to the sink; a remembered row is
//   found without it (where an open index cannot be replaced under its
//   name), so that the reads go on while another thread stores.
#include <algorithm>
#include <mutex>

#include "platform/crc32.h"
#include "platform/mapped_file.h"
#include "platform/private_files.h"
#include "solid_cache/solid_cache_disk.h"
#include "solid_cache/solid_cache_disk_sql.h"
#include "solid_cache/sqlite_db.h"

namespace solid_cache {

namespace {

// At most `size` of the entry's `stored` bytes, as one block.
SolidCacheDisk::ReadResult HandOver(const unsigned char* bytes, std::uint64_t stored, std::uint32_t size,
                                    ByteSink& sink) {
  const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(stored, size));
  return sink.Write(bytes, count) ? SolidCacheDisk::ReadResult::Served : SolidCacheDisk::ReadResult::SinkFailed;
}

}  // namespace

// Through the row remembered of the entry: its file serves when it holds
// the item's size and CRC; Absent (look in the index) otherwise.
SolidCacheDisk::ReadResult SolidCacheDisk::ReadKnown(const ArchiveKey& key, std::uint32_t idx, std::uint32_t size,
                                                     std::uint32_t crc, ByteSink& sink) {
  if (!usable_ || !key.valid) return ReadResult::Absent;
  if (platform::kOpenFilesMayBeReplaced) {
    std::lock_guard<std::mutex> guard(statementsLock_);
    if (!IndexIsCurrent()) return ReadResult::Absent;
  }
  KnownRow known;
  {
    std::lock_guard<std::mutex> guard(knownRowsLock_);
    const auto found = knownRows_.find(EntryKey{key, idx});
    if (found == knownRows_.end()) return ReadResult::Absent;
    known = found->second;
  }
  platform::MappedFile file;
  const auto stored = static_cast<std::uint64_t>(known.size);
  if (stored == 0 || !file.Open(CacheFileName(known.rowid), true) || file.size() != stored ||
      platform::Crc32(file.data(), static_cast<std::size_t>(stored)) != crc) {
    std::lock_guard<std::mutex> guard(knownRowsLock_);
    knownRows_.erase(EntryKey{key, idx});
    return ReadResult::Absent;
  }
  return HandOver(file.data(), stored, size, sink);
}

SolidCacheDisk::ReadResult SolidCacheDisk::Read(const ArchiveKey& key, std::uint32_t idx, std::uint32_t size,
                                                const std::optional<std::uint32_t>& crc, ByteSink& sink,
                                                FoundEntry* found) {
  if (crc) {
    const ReadResult known = ReadKnown(key, idx, size, *crc, sink);
    if (known != ReadResult::Absent) return known;
  }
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
  const auto stillTheRow = [&] {
    std::lock_guard<std::mutex> guard(statementsLock_);
    return IsStillRow(row);
  };
  if (!mapped || file.size() != stored) return stillTheRow() ? ReadResult::Damaged : ReadResult::Absent;
  // An empty file has no view; a block of no bytes still goes to the sink.
  static const unsigned char kNoBytes = 0;
  const unsigned char* bytes = stored != 0 ? file.data() : &kNoBytes;
  if (crc) {
    if (platform::Crc32(bytes, static_cast<std::size_t>(stored)) != *crc)
      return stillTheRow() ? ReadResult::Mismatch : ReadResult::Absent;
    std::lock_guard<std::mutex> guard(knownRowsLock_);
    knownRows_[EntryKey{key, idx}] = KnownRow{row.rowid, row.size};
  } else if (!stillTheRow()) {
    return ReadResult::Absent;
  }
  return HandOver(bytes, stored, size, sink);
}

}  // namespace solid_cache
