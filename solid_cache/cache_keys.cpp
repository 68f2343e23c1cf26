#include "solid_cache/cache_keys.h"

#include <random>
#include <tuple>

#include "platform/time.h"

namespace solid_cache {

bool operator<(const ArchiveKey& a, const ArchiveKey& b) {
  // std::string compares its bytes as unsigned characters, as memcmp does.
  return std::tie(a.path, a.mtime, a.size, a.valid) < std::tie(b.path, b.mtime, b.size, b.valid);
}

bool operator==(const ArchiveKey& a, const ArchiveKey& b) {
  return a.valid == b.valid && a.mtime == b.mtime && a.size == b.size && a.path == b.path;
}

bool operator<(const EntryKey& a, const EntryKey& b) {
  if (a.archive < b.archive) return true;
  if (b.archive < a.archive) return false;
  return a.index < b.index;
}

RunId NewRunId() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  // Positive, and above every 32-bit thread id that an older module writes
  // there.
  return static_cast<RunId>((generator() >> 4) | (std::uint64_t{1} << 60));
}

ArchiveKey ArchiveKeyFrom(const std::string& path, const platform::FileStatus& status) {
  ArchiveKey key;
  key.path = path;
  key.mtime = platform::FileTimeToUnixSeconds(status.lastWriteTime);
  key.size = static_cast<std::int64_t>(status.size);
  key.valid = !status.isDirectory();
  return key;
}

ArchiveKey MakeArchiveKey(const std::string& path) {
  platform::FileStatus status;
  if (!platform::QueryFileStatus(path, &status)) {
    ArchiveKey key;
    key.path = path;
    return key;
  }
  return ArchiveKeyFrom(path, status);
}

}  // namespace solid_cache
