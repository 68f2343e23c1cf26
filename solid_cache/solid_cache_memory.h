// The memory tier of the solid cache: decoded entries as byte buffers in
// this process, filed by archive and item index, with the time each
// archive's entries were last copied out.
//
// Invariants:
// - An archive that has an entry map also has an access time (both are
//   inserted together; the access time may outlive the map).
// - The tier's total size is the sum of the byte counts of its entries (not
//   their capacities), kept as a running sum.
// - An entry grows only from its start, by the run that created it: a chunk
//   is taken only at the entry's current end. An entry whose start is gone
//   (cleared or spilled meanwhile) is never made again from a later chunk.
// - Each entry knows the CRC-32 of the bytes it holds, so that it is
//   checked against the item's CRC before it is served.
// - The tier knows no other tier: what it evicts it hands to the caller
//   (SolidCache, which spills it to the disk tier), whole entries with
//   their state, and no longer counts them.
//
// Locking: the tier takes no lock of its own. SolidCache calls the questions
// (IsComplete, IsPresent, TotalSize) and CopyOut with the cache lock held
// shared, everything else with it held exclusively. The access time is
// written under a shared hold by CopyOut, so it is an atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "solid_cache/byte_sink.h"
#include "solid_cache/cache_keys.h"

namespace solid_cache {

struct CachedEntry {
  bool complete = false;  // false while the entry is being decoded
  RunId run = 0;          // the run that writes it
  std::uint32_t crc = 0;  // of `bytes`
  std::vector<unsigned char> bytes;
};

class SolidCacheMemory {
 public:
  using EntryMap = std::map<std::uint32_t, CachedEntry>;

  // One archive's place in the tier.
  struct FileCache {
    EntryMap& entries;
    std::atomic<std::int64_t>& accessTime;
  };

  // The `memory` and `purge_memory` settings, MB. Read and written without
  // a lock. A limit of 0 or less means the tier is not used.
  std::atomic<std::int32_t> limit{-1};
  std::atomic<std::int32_t> purgeAmount{10};
  // Bytes the runs hold for entries on their way into the tier (room made
  // ahead of the items, items gathered and queued); counted against the
  // limit with the tier's own.
  std::atomic<std::int64_t> heldOutside{0};

  // Inserts an empty entry map and an access time of 0 where absent.
  FileCache PrepareFileCache(const ArchiveKey& key);
  // Throws std::domain_error when the archive is missing from either table:
  // callers come here only after a question found it.
  FileCache GetFileCache(const ArchiveKey& key);

  bool IsComplete(const ArchiveKey& key, std::uint32_t index) const;
  bool IsPresent(const ArchiveKey& key, std::uint32_t index) const;
  // The complete entry, or null.
  const CachedEntry* FindComplete(const ArchiveKey& key, std::uint32_t index) const;
  // Sets `complete[i]` for every complete entry i of the archive below its size.
  void NoteComplete(const ArchiveKey& key, std::vector<bool>& complete) const;
  // Size of a complete entry; false when there is none.
  bool CompleteSize(const ArchiveKey& key, std::uint32_t index, std::uint32_t* size) const;

  // Appends the bytes at `offset` of the entry that run `run` writes,
  // creating the entry when `offset` is 0 and it is absent. False, with
  // nothing changed, when the offset is not the entry's end, the entry is
  // another run's or complete, or it is absent and the offset is not 0.
  bool Append(FileCache archive, std::uint32_t index, std::uint64_t offset, const void* data, std::uint32_t size,
              RunId run);
  // Takes `bytes` (whose CRC-32 is `crc`) as the complete entry of the
  // item that run `run` decoded; false, with `bytes` as they were, when an
  // entry of the item is there.
  bool Adopt(FileCache archive, std::uint32_t index, std::vector<unsigned char>& bytes, std::uint32_t crc,
             RunId run);
  // Sets the complete flag of the entry that run `run` wrote with exactly
  // `size` bytes; false (nothing changed) for any other entry.
  bool SetComplete(FileCache archive, std::uint32_t index, RunId run, std::uint64_t size);
  // Gives the sink the first min(entry size, `size`) bytes as one block and
  // sets the archive's access time to now. False when the entry is not
  // complete (nothing written) or the sink refused the bytes.
  bool CopyOut(FileCache archive, std::uint32_t index, std::uint32_t size, ByteSink& sink);

  std::uint64_t TotalSize() const { return total_; }

  // Whole entries of one archive taken out of the tier, from the lowest
  // index up, each with its state (complete, or in progress for its run).
  struct Evicted {
    ArchiveKey key;
    EntryMap entries;
  };
  // Takes out at least `amount` bytes (or everything) of whole entries,
  // those of the least recently read archive other than `current` first,
  // from the lowest index up, and hands them out in that order, one batch
  // per archive. They are no longer the tier's: an entry in progress that
  // is not kept elsewhere never grows again (its next chunk finds no start
  // here and is refused).
  std::vector<Evicted> Evict(std::uint64_t amount, const ArchiveKey& current);

  // Removes the archive's incomplete entries, then every archive whose entry
  // map is empty (their access times stay).
  void DropIncomplete(const ArchiveKey& key);
  // Removes every incomplete entry that run `keep` does not write, of the
  // archives for which `runGone` says that no run of this process decodes
  // them now.
  void DropOtherRuns(RunId keep, const std::function<bool(const ArchiveKey&)>& runGone);
  // Removes one entry, complete or not (its archive's map stays).
  void Remove(const ArchiveKey& key, std::uint32_t index);
  // Every complete entry of the archive (an entry still being decoded
  // belongs to a run that goes on).
  void RemoveArchive(const ArchiveKey& key);
  void ClearAll();

 private:
  const CachedEntry* Find(const ArchiveKey& key, std::uint32_t index) const;
  ArchiveKey ChooseVictim(const ArchiveKey& current) const;

  std::map<ArchiveKey, EntryMap> entries_;
  std::map<ArchiveKey, std::atomic<std::int64_t>> accessTimes_;
  std::uint64_t total_ = 0;
};

}  // namespace solid_cache
