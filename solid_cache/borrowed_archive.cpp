#include "solid_cache/borrowed_archive.h"

#include "platform/text.h"
#include "solid_cache/cache_keys.h"
#include "solid_cache/solid_cache.h"

namespace solid_cache {

engine::KeptArchives::Lease BorrowArchive(const std::u16string& path) {
  engine::KeptArchives::Lease lease = engine::KeptArchives::Instance().Borrow(path);
  const platform::FileStatus* superseded = lease.superseded();
  if (lease && superseded != nullptr) {
    // The cache files items under the narrow text the host passed, which is
    // what the wide path was made from.
    const std::string narrow = platform::FromUtf16(path, platform::CodePage::Ansi);
    const ArchiveKey now = ArchiveKeyFrom(narrow, lease->status);
    try {
      if (now.valid && ArchiveKeyFrom(narrow, *superseded) == now) SolidCache::Instance().Forget(now);
    } catch (const std::exception&) {
      // The disk tier failed: its entries stay, as after any failed removal.
    }
  }
  return lease;
}

}  // namespace solid_cache
