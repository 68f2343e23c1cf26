// The solid-archive cache: decoded items of solid archives, kept so that a
// host walking through such an archive decodes it once. Only the operations
// that the extraction streams call exist so far; the tiers behind them come
// with the cache itself.
#pragma once

#include <cstdint>
#include <string>

namespace solid_cache {

class SolidCache {
 public:
  // Whether the item is complete in the cache.
  bool IsCached(const std::string& path, std::uint32_t index);
  // Appends decoded bytes of an item.
  void StoreChunk(const std::string& path, std::uint32_t index, const void* data, std::uint32_t size);
  // Marks an item complete and wakes the requests waiting for it.
  void EntryCompleted(const std::string& path, std::uint32_t index);
};

}  // namespace solid_cache
