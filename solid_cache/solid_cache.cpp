#include "solid_cache/solid_cache.h"

namespace solid_cache {

// No extraction carries a cache link yet, so nothing is ever stored: the
// cache holds no item and has nobody to wake.
bool SolidCache::IsCached(const std::string&, std::uint32_t) { return false; }
void SolidCache::StoreChunk(const std::string&, std::uint32_t, const void*, std::uint32_t) {}
void SolidCache::EntryCompleted(const std::string&, std::uint32_t) {}

}  // namespace solid_cache
