// The cache folder's locks of the extractor runs (platform/extractor_lock.h):
// one per archive, so that two runs (of any processes) never decode one
// archive at once (archive_lock.h), and a few slots, so that few decodes run
// at once. A run takes its archive's lock first, then a slot; a run that
// holds neither is gone, and what it left in progress may be removed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/extractor_lock.h"
#include "solid_cache/cache_keys.h"
#include "solid_cache/run_status.h"

namespace solid_cache {

class SolidCache;

// How many runs decode into one cache folder at once, of all processes.
inline constexpr std::uint64_t kDecodeSlots = 2;

// The folder's locks of one run: its archive's and, once it has that, a
// free slot. Taken on the run's thread and released there (a Windows mutex
// belongs to its thread).
class RunLocks {
 public:
  RunLocks(const std::string& name, const ArchiveKey& key);
  // Finished when both are held; else how the run ends without decoding:
  // NoLock (no lock can be had), Cancelled (`stop`), Unwanted (it waited
  // for a slot while nobody asked for its archive).
  RunStatus::Ending Take(SolidCache& cache, const ArchiveKey& key, RunStatus& status, const std::atomic<bool>& stop);
  void Release();
  // Gives back the slot alone, keeping the archive's lock: the run has
  // decoded what it will, and what is left to do (keeping its entries on
  // disk) is no decode another archive's run should wait for.
  void ReleaseSlot();

 private:
  platform::ExtractorLock archive_;
  std::vector<std::unique_ptr<platform::ExtractorLock>> slots_;
  platform::ExtractorLock* held_ = nullptr;
};

// The lock name of the cache folder: the folder's own when it holds a disk
// tier, else the user's lock elsewhere (platform::ExtractorLockName).
std::string RunLockName(SolidCache& cache);

}  // namespace solid_cache
