/*
 * An ordered map holds the entries, so those of one archive lie side by side and a walk from index
 * 0 finds them. Hiding only sets a flag: the bytes stay in place for the writer until Take. Find
 * and NoteVisible pass over entries that are hidden or not served.
 */
#include "solid_cache/entries_on_the_way.h"

#include <utility>

namespace solid_cache {

const EntriesOnTheWay::Entry* EntriesOnTheWay::Add(const EntryKey& key, std::vector<unsigned char>& bytes,
                                                   std::uint32_t crc, bool served) {
  const auto [it, added] = entries_.try_emplace(key);
  if (!added) return nullptr;
  it->second.bytes = std::move(bytes);
  it->second.crc = crc;
  it->second.served = served;
  // Map nodes do not move, so the pointer holds while other entries come and go, until this one is
  // taken out.
  return &it->second;
}

const EntriesOnTheWay::Entry* EntriesOnTheWay::Find(const EntryKey& key) const {
  const auto it = entries_.find(key);
  return it == entries_.end() || it->second.hidden || !it->second.served ? nullptr : &it->second;
}

// Extracting the node copies no bytes; an absent key gives an empty handle.
EntriesOnTheWay::Taken EntriesOnTheWay::Take(const EntryKey& key) { return entries_.extract(key); }

void EntriesOnTheWay::HideArchive(const ArchiveKey& key) {
  for (auto it = entries_.lower_bound(EntryKey{key, 0}); it != entries_.end() && it->first.archive == key; ++it)
    it->second.hidden = true;
}

void EntriesOnTheWay::Hide(const EntryKey& key) {
  const auto it = entries_.find(key);
  if (it != entries_.end()) it->second.hidden = true;
}

void EntriesOnTheWay::HideAll() {
  for (auto& [key, entry] : entries_) entry.hidden = true;
}

void EntriesOnTheWay::NoteVisible(const ArchiveKey& key, std::vector<bool>& items) const {
  for (auto it = entries_.lower_bound(EntryKey{key, 0}); it != entries_.end() && it->first.archive == key; ++it)
    if (it->second.served && !it->second.hidden && it->first.index < items.size()) items[it->first.index] = true;
}

}  // namespace solid_cache
