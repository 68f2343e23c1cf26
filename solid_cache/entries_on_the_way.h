// Complete entries on their way to the disk tier: those the memory tier gave
// out (its spill) and, without a memory tier, those a run decoded. Their
// files are written without the cache lock, which can take milliseconds an
// entry (a file made, written and closed; on Windows each a call to the
// system's server), so the requests go on meanwhile. What the memory tier
// gave out is served from here until the disk tier has it; a run's own
// entries are not: a host that has its item may end at once, and on
// Windows the system stops the writing thread then, so an item is handed
// out only once it is kept.
//
// The entries' bytes are this table's: the writer that added an entry reads
// them while it writes them to disk, and takes the entry out once it is
// done (Take). Nothing else takes an entry out: the cache's Forget and
// Clear only hide it, before they empty the disk tier of it; the writer
// asks whether its entries were hidden just before its transaction
// commits, and keeps none of them then (the disk tier orders the two).
//
// Guarded by the cache lock, as the tiers are: the lookups under any hold,
// the changes under an exclusive one. An entry's bytes do not change while
// it is here, so its writer reads them without a hold, and its hidden flag
// is one the writer may read so too.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "solid_cache/cache_keys.h"

namespace solid_cache {

class EntriesOnTheWay {
 public:
  struct Entry {
    std::vector<unsigned char> bytes;
    std::uint32_t crc = 0;  // of `bytes`
    bool served = true;     // found by the lookups while it is written
    std::atomic<bool> hidden{false};  // forgotten or cleared since it was added
  };
  using Taken = std::map<EntryKey, Entry>::node_type;

  // Takes the bytes of the entry (moved from `bytes` only once it is in the
  // table; a failure leaves them as they are); null, with `bytes` left as
  // they are, when the entry is on its way already. `served`: whether the
  // lookups find it.
  const Entry* Add(const EntryKey& key, std::vector<unsigned char>& bytes, std::uint32_t crc, bool served);
  // The entry when it is here, served and not hidden.
  const Entry* Find(const EntryKey& key) const;
  // The entry out of the table, for its writer to free outside the lock.
  Taken Take(const EntryKey& key);

  void HideArchive(const ArchiveKey& key);
  void Hide(const EntryKey& key);
  void HideAll();
  // Marks the visible entries of the archive among its first items.
  void NoteVisible(const ArchiveKey& key, std::vector<bool>& items) const;

 private:
  std::map<EntryKey, Entry> entries_;
};

}  // namespace solid_cache
