#include "solid_cache/cache_keys.h"

#include <exception>
#include <random>
#include <tuple>

#include "platform/text.h"
#include "platform/time.h"

namespace solid_cache {

// Comparing valid as well keeps this order in step with operator==: two keys are equal exactly
// when neither sorts first.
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

std::string CacheNameOf(const std::u16string& path) {
  std::string ansi = platform::FromUtf16(path, platform::CodePage::Ansi);
  try {
    if (platform::ToUtf16(ansi, platform::CodePage::Ansi) == path) return ansi;
  } catch (const std::exception&) {
    // Text the code page does not take back: not the path's.
  }
  // Every unit in hexadecimal: one text for one path, whatever it holds
  // (a lone surrogate too, which Windows allows in a name).
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name = "\x01";
  for (const char16_t unit : path)
    for (int shift = 12; shift >= 0; shift -= 4) name += kDigits[(unit >> shift) & 0xF];
  return name;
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
