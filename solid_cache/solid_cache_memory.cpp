/*
 * Keeps decoded entries in two maps under the same archive key, one of entry maps and one of
 * access times, plus a running byte total. Writers obtain a FileCache, a pair of references into
 * both maps, and pass it to Append and SetComplete for an entry built in chunks, or to Adopt for
 * one that arrives whole. CopyOut is what moves an access time forward, and Evict reads those
 * times to pick the archive to empty first. Code that removes entries has to lower the total by
 * their byte counts in the same step.
 */
#include "solid_cache/solid_cache_memory.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/crc32.h"

namespace solid_cache {

// Map nodes do not move, so the returned references survive inserts and erases of other archives.
// They dangle once this archive's own map is erased, which DropIncomplete does to an empty map
// whichever key it was called for.
SolidCacheMemory::FileCache SolidCacheMemory::PrepareFileCache(const ArchiveKey& key) {
  EntryMap& entries = entries_[key];
  auto time = accessTimes_.find(key);
  // An atomic can be neither copied nor moved, so it is constructed inside the node. A time that
  // outlived its map is kept; a new one starts at 0 and so ranks as the oldest.
  if (time == accessTimes_.end())
    time = accessTimes_.emplace(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(0)).first;
  return FileCache{entries, time->second};
}

SolidCacheMemory::FileCache SolidCacheMemory::GetFileCache(const ArchiveKey& key) {
  const auto entries = entries_.find(key);
  const auto time = accessTimes_.find(key);
  if (entries == entries_.end() || time == accessTimes_.end())
    throw std::domain_error("SolidCacheMemory::GetFileCache() const: not initialized");
  return FileCache{entries->second, time->second};
}

// Looks up with find, not operator[], so that a question asked under a shared hold never inserts
// an archive.
const CachedEntry* SolidCacheMemory::Find(const ArchiveKey& key, std::uint32_t index) const {
  const auto archive = entries_.find(key);
  if (archive == entries_.end()) return nullptr;
  const auto entry = archive->second.find(index);
  return entry == archive->second.end() ? nullptr : &entry->second;
}

bool SolidCacheMemory::IsComplete(const ArchiveKey& key, std::uint32_t index) const {
  const CachedEntry* entry = Find(key, index);
  return entry != nullptr && entry->complete;
}

bool SolidCacheMemory::IsPresent(const ArchiveKey& key, std::uint32_t index) const {
  return Find(key, index) != nullptr;
}

const CachedEntry* SolidCacheMemory::FindComplete(const ArchiveKey& key, std::uint32_t index) const {
  const CachedEntry* entry = Find(key, index);
  return entry != nullptr && entry->complete ? entry : nullptr;
}

void SolidCacheMemory::NoteComplete(const ArchiveKey& key, std::vector<bool>& complete) const {
  const auto archive = entries_.find(key);
  if (archive == entries_.end()) return;
  // Flags are only switched on, so marks the caller already set survive. With a vector of 3 and
  // complete entries 1 and 5, complete[1] is set and 5 is skipped.
  for (const auto& [index, entry] : archive->second)
    if (entry.complete && index < complete.size()) complete[index] = true;
}

// On false, `*size` is left as it was.
bool SolidCacheMemory::CompleteSize(const ArchiveKey& key, std::uint32_t index, std::uint32_t* size) const {
  const CachedEntry* entry = Find(key, index);
  if (entry == nullptr || !entry->complete) return false;
  *size = static_cast<std::uint32_t>(entry->bytes.size());
  return true;
}

bool SolidCacheMemory::Append(FileCache archive, std::uint32_t index, std::uint64_t offset, const void* data,
                              std::uint32_t size, RunId run) {
  auto found = archive.entries.find(index);
  if (found == archive.entries.end()) {
    if (offset != 0) return false;
    found = archive.entries.emplace(index, CachedEntry{}).first;
    found->second.run = run;
  }
  CachedEntry& entry = found->second;
  // A new entry passes this too: its run was just set and its 0 bytes match offset 0. An entry
  // holding 100 bytes takes a chunk at offset 100 and refuses a repeat at 0 or a gap at 150.
  if (entry.complete || entry.run != run || entry.bytes.size() != offset) return false;
  const auto* begin = static_cast<const unsigned char*>(data);
  // The vector's own geometric growth: earlier chunks are copied only when
  // the buffer grows, so an entry costs linear time however it is cut.
  entry.bytes.insert(entry.bytes.end(), begin, begin + size);
  // The checksum continues from the earlier chunks, which works because chunks are taken strictly
  // in byte order.
  entry.crc = platform::UpdateCrc32(entry.crc, begin, size);
  // Counted after the insert, which can throw when memory runs out; the total then still matches
  // the bytes held.
  total_ += size;
  return true;
}

bool SolidCacheMemory::Adopt(FileCache archive, std::uint32_t index, std::vector<unsigned char>& bytes,
                             std::uint32_t crc, RunId run) {
  // Any entry already there blocks the item, even an unfinished one. The buffer is moved only
  // after this test, so a refused caller still has its bytes.
  const auto [found, made] = archive.entries.try_emplace(index);
  if (!made) return false;
  CachedEntry& entry = found->second;
  entry.run = run;
  entry.crc = crc;
  entry.bytes = std::move(bytes);
  entry.bytes.shrink_to_fit();
  entry.complete = true;
  // Counted from the entry, since the caller's vector has been moved from by now.
  total_ += entry.bytes.size();
  return true;
}

// An item of zero bytes needs an Append of size 0 first, because an absent entry is refused here.
bool SolidCacheMemory::SetComplete(FileCache archive, std::uint32_t index, RunId run, std::uint64_t size) {
  const auto found = archive.entries.find(index);
  if (found == archive.entries.end()) return false;
  CachedEntry& entry = found->second;
  if (entry.complete || entry.run != run || entry.bytes.size() != size) return false;
  entry.complete = true;
  // A finished entry is not written again: its spare capacity goes.
  entry.bytes.shrink_to_fit();
  return true;
}

bool SolidCacheMemory::CopyOut(FileCache archive, std::uint32_t index, std::uint32_t size, ByteSink& sink) {
  const auto entry = archive.entries.find(index);
  if (entry == archive.entries.end() || !entry->second.complete) return false;
  const std::vector<unsigned char>& bytes = entry->second.bytes;
  // The smaller value is taken before narrowing, so it fits in 32 bits. For an entry of 500 bytes,
  // a `size` of 200 gives 200 and one of 800 gives 500.
  const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), size));
  if (!sink.Write(bytes.data(), n)) return false;
  // Reached only when the sink took the bytes, so a refused read does not make the archive look
  // recent. Relaxed order is enough, as the time guards no other data.
  archive.accessTime.store(static_cast<std::int64_t>(std::time(nullptr)), std::memory_order_relaxed);
  return true;
}

// The least recently read archive other than `current`, ties going to the
// first in key order; `current` only when no other archive has a time.
ArchiveKey SolidCacheMemory::ChooseVictim(const ArchiveKey& current) const {
  auto best = accessTimes_.begin();
  for (auto it = accessTimes_.begin(); it != accessTimes_.end(); ++it) {
    if (it->first == current) continue;
    // The scan may start on `current`, which the first other archive replaces whatever its time.
    // With A=50 as current, B=90 and C=70, best goes from A to B to C.
    if (best->first == current ||
        it->second.load(std::memory_order_relaxed) < best->second.load(std::memory_order_relaxed))
      best = it;
  }
  return best->first;
}

std::vector<SolidCacheMemory::Evicted> SolidCacheMemory::Evict(std::uint64_t amount, const ArchiveKey& current) {
  std::vector<Evicted> evicted;
  while (amount > 0 && !entries_.empty()) {
    if (accessTimes_.empty()) break;  // cannot happen: every map has a time
    // A copy of the key, because the erases below destroy the node it came from.
    const ArchiveKey victim = ChooseVictim(current);
    // A time can lack a map, so one is made here if needed. An empty map is then erased with its
    // time, which takes the archive out of the next choice and lets the loop move on.
    FileCache archive = PrepareFileCache(victim);
    if (archive.entries.empty()) {
      entries_.erase(victim);
      accessTimes_.erase(victim);
      continue;
    }
    // The archive's entries from the lowest index up, moved out whole.
    Evicted batch{victim, {}};
    while (amount > 0 && !archive.entries.empty()) {
      // Extracting the node hands over the entry without copying its bytes.
      auto node = archive.entries.extract(archive.entries.begin());
      const std::uint64_t size = node.mapped().bytes.size();
      // Clamped because the amount is unsigned. Asked for 100 with entries of 60 and 70 bytes, it
      // goes 100, 40, 0 and frees 130.
      amount = amount < size ? 0 : amount - size;
      total_ -= size;
      batch.entries.insert(batch.entries.end(), std::move(node));
    }
    evicted.push_back(std::move(batch));
    if (archive.entries.empty()) entries_.erase(victim);
  }
  return evicted;
}

void SolidCacheMemory::DropIncomplete(const ArchiveKey& key) {
  const auto archive = entries_.find(key);
  if (archive != entries_.end()) {
    for (auto it = archive->second.begin(); it != archive->second.end();) {
      if (it->second.complete) {
        ++it;
      } else {
        total_ -= it->second.bytes.size();
        it = archive->second.erase(it);
      }
    }
  }
  // Covers the maps of all archives, including those prepared but never given an entry.
  for (auto it = entries_.begin(); it != entries_.end();) it = it->second.empty() ? entries_.erase(it) : std::next(it);
}

void SolidCacheMemory::DropOtherRuns(RunId keep, const std::function<bool(const ArchiveKey&)>& runGone) {
  for (auto archive = entries_.begin(); archive != entries_.end();) {
    // An archive still being decoded is skipped whole, so unfinished entries of other runs stay
    // there too.
    if (!runGone(archive->first)) {
      ++archive;
      continue;
    }
    EntryMap& entries = archive->second;
    for (auto it = entries.begin(); it != entries.end();) {
      if (it->second.complete || it->second.run == keep) {
        ++it;
      } else {
        total_ -= it->second.bytes.size();
        it = entries.erase(it);
      }
    }
    archive = entries.empty() ? entries_.erase(archive) : std::next(archive);
  }
}

void SolidCacheMemory::Remove(const ArchiveKey& key, std::uint32_t index) {
  const auto archive = entries_.find(key);
  if (archive == entries_.end()) return;
  const auto entry = archive->second.find(index);
  if (entry == archive->second.end()) return;
  total_ -= entry->second.bytes.size();
  archive->second.erase(entry);
}

void SolidCacheMemory::RemoveArchive(const ArchiveKey& key) {
  const auto archive = entries_.find(key);
  if (archive == entries_.end()) return;
  EntryMap& entries = archive->second;
  for (auto entry = entries.begin(); entry != entries.end();) {
    if (!entry->second.complete) {
      ++entry;
      continue;
    }
    total_ -= entry->second.bytes.size();
    entry = entries.erase(entry);
  }
  // While an unfinished entry remains, the map and the time both stay, so the run writing it can
  // go on appending.
  if (!entries.empty()) return;
  entries_.erase(archive);
  accessTimes_.erase(key);
}

// Every FileCache handed out before this dangles afterwards; a writer has to prepare a new one.
void SolidCacheMemory::ClearAll() {
  entries_.clear();
  accessTimes_.clear();
  total_ = 0;
}

}  // namespace solid_cache
