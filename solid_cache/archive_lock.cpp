/*
 * Turns an archive's key into a lock number and tests for a running decode by trying to take that
 * lock.
 */
#include "solid_cache/archive_lock.h"

#include "platform/extractor_lock.h"

namespace solid_cache {

// From a hash of the key: the same in every process.
std::uint64_t ArchiveLockPart(const ArchiveKey& key) {
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  auto mix = [&hash](const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 1099511628211ULL;
  };
  mix(key.path.data(), key.path.size());
  mix(&key.mtime, sizeof key.mtime);
  mix(&key.size, sizeof key.size);
  // Keeps the low 40 bits of the hash and sets bit 40, so the part lies from 2^40 to 2^41 - 1; a
  // hash of 0 gives 2^40.
  return (std::uint64_t{1} << 40) | (hash & ((std::uint64_t{1} << 40) - 1));
}

bool NoRunDecodes(const std::string& lockName, const ArchiveKey& key) {
  platform::ExtractorLock lock(lockName, ArchiveLockPart(key));
  return lock.TryAcquire() == platform::ExtractorLock::Result::Held;
}

}  // namespace solid_cache
