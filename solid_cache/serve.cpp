// The requests' side of the solid cache: borrowing an archive, and serving
// one item in one call. The protocol of a request for an item of a solid
// archive:
//
// 1. A complete entry is copied out (after its CRC check; an entry in
//    neither tier reads as gone). An entry that
//    disagrees with the item's CRC is another file's (the archive was
//    rewritten with its size and time put back): everything filed under the
//    key goes, and the item is decoded anew below. An entry gone meanwhile
//    (purged, or its disk file found damaged) is decoded anew as well.
// 2. Otherwise the request makes sure a run of the archive exists (starting
//    one when none is registered) and waits for the entry: until it is
//    complete, or the run has not reached it and decoding it here costs
//    little (Early), or other archives' runs hold every slot (NoSlot), or the
//    run does not move within its bound (Stalled), or another process's run
//    of the archive delivers nothing for its bound (NoLock), or the run could
//    not keep it (NotKept), or the run ends without it. A run of another
//    request that ended without the entry (it had passed the entry before
//    the entry went) is followed by one run of this request's own.
// 3. Whatever the cache could not do ends in "decode it here", never in a
//    wrong or missing item; only the user's cancel fails the request. The
//    request's decode goes on to the next request's item (ForwardDecodes),
//    so a walk that the cache cannot serve costs one decode, not one from
//    the block's start for each item. An Early decode is one more item of
//    such a decode, as long as the items between cost little.
//
// Locking: the waits hold the cache lock exclusively while they look at the
// registry and the tiers, and let go of it while window messages are
// dispatched.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <boost/chrono/duration.hpp>
#include <boost/thread/locks.hpp>

#include "platform/crc32.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "solid_cache/extractor.h"
#include "solid_cache/solid_cache.h"
#include "solid_cache/wait_decision.h"

namespace solid_cache {

namespace {

using ExclusiveHold = boost::unique_lock<boost::shared_mutex>;
using ServeOutcome = SolidCache::ServeOutcome;

// The cache counts an entry's bytes in 32 bits: an item past that is
// decoded directly, on either target.
constexpr std::uint64_t kLargestCachedItem = 0xFFFFFFFFu;

// The entry's bytes into the request's target.
class TargetSink final : public ByteSink {
 public:
  explicit TargetSink(engine::ItemTarget& target) : target_(target) {}
  bool Write(const void* data, std::uint32_t size) override { return target_.Append(data, size) == engine::S_OK; }

 private:
  engine::ItemTarget& target_;
};

// What a copy out of the cache came to.
enum class Copy { Whole, Short, Gone, Disagrees, NoMemory };

// Copies the complete entry into the target, once the entry has the item's
// CRC (when the archive gives one): at most the item's size, the whole
// entry for an item without one. An entry shorter than the record is what
// the engine made of the item, so decoding it again would give the same.
// A target that cannot get the memory for the item would not get it from a
// decode either: the request fails as out of memory, as a decode would.
Copy CopyOut(SolidCache& cache, const ArchiveKey& key, const ItemRequest& request, engine::ItemTarget& target) {
  if (!target.Restart()) return Copy::Gone;
  TargetSink sink(target);
  const std::uint32_t bound = request.size == 0 ? ~std::uint32_t{0} : static_cast<std::uint32_t>(request.size);
  const SolidCache::ReadResult read = cache.Read(key, request.index, bound, request.crc, sink);
  if (target.outOfMemory()) return Copy::NoMemory;
  if (read == SolidCache::ReadResult::Mismatch) return Copy::Disagrees;
  if (read != SolidCache::ReadResult::Served || target.failed()) return Copy::Gone;
  return target.whole() ? Copy::Whole : Copy::Short;
}

// Waits for the archive's run to decode the entry. Starts a run when none
// is registered and this request has not started one yet (`started`).
// Handed: the run's bytes of an item it could not keep are in `handed`.
WaitOutcome WaitForEntry(SolidCache& cache, const ItemRequest& request, const ArchiveKey& key, bool* started,
                         std::vector<unsigned char>* handed) {
  ExtractorRegistry& registry = cache.registry();
  const std::uint32_t index = request.index;
  ExclusiveHold hold(cache.lock());
  if (cache.IsCachedLocked(key, index)) return WaitOutcome::Cached;
  std::shared_ptr<ExtractorRegistry::Waiter> waiter = registry.GetOrCreateWaiter(EntryKey{key, index});
  std::shared_ptr<RunStatus> status = registry.StatusOf(key);
  if (status == nullptr && !*started) {
    auto extractor = std::make_unique<Extractor>();
    extractor->cache = &cache;
    extractor->hostPath = request.hostPath;
    extractor->path = request.path;
    extractor->key = key;
    status = extractor->status;
    // Told before the run starts, so that its look-ahead counts from here.
    status->Asked(index);
    *started = registry.Start(key, extractor);
    std::this_thread::yield();
  } else if (status != nullptr) {
    status->Asked(index);
  }
  for (;;) {
    if (status != nullptr && status->handed().Take(index, handed)) return WaitOutcome::Handed;
    const std::optional<WaitOutcome> outcome =
        DecideWait(cache.IsCachedLocked(key, index), index, status.get(), registry.IsRunning(key), cache.waitBounds(),
                   cache.forward().Reach(key, index));
    if (outcome) return *outcome;
    // A run that is still taking its locks or preparing says soon whether
    // it decodes; one that decodes wakes the waiters of each entry it
    // completes.
    const bool soon = status != nullptr && status->phase() == RunStatus::Phase::Starting;
    waiter->wait_for(hold, boost::chrono::milliseconds(soon ? 5 : 500));
    // The host's windows stay alive, and may call the module again.
    hold.unlock();
    std::this_thread::yield();
    platform::DispatchThreadMessages();
    hold.lock();
    // A waiter woken is taken out of the table: a new one for the next wait.
    waiter = registry.GetOrCreateWaiter(EntryKey{key, index});
  }
}

// The wait, once more when the run waited for was another request's and it
// ended without the entry: it had passed the entry before the entry went,
// and this request's own run decodes it again.
WaitOutcome WaitForRun(SolidCache& cache, const ItemRequest& request, const ArchiveKey& key,
                       std::vector<unsigned char>* handed) {
  bool started = false;
  const WaitOutcome outcome = WaitForEntry(cache, request, key, &started, handed);
  if (outcome != WaitOutcome::RunEnded || started) return outcome;
  return WaitForEntry(cache, request, key, &started, handed);
}

// The bytes the run handed over into the target, once they have the item's
// size and CRC: Whole, Gone when they are not the item's, NoMemory when the
// target cannot take them.
Copy CopyHanded(const ItemRequest& request, const std::vector<unsigned char>& bytes, engine::ItemTarget& target) {
  if (request.size != 0 && bytes.size() != request.size) return Copy::Gone;
  if (request.crc && platform::Crc32(bytes.data(), bytes.size()) != *request.crc) return Copy::Gone;
  if (!target.Restart()) return Copy::Gone;
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    if (target.Append(bytes.data() + at, static_cast<std::uint32_t>(n)) != engine::S_OK) break;
  }
  if (target.outOfMemory()) return Copy::NoMemory;
  return !target.failed() && target.whole() ? Copy::Whole : Copy::Gone;
}

// The item decoded on the request's side, by a decode that goes on to the
// next request's item (ForwardDecodes); decoded by the caller where none
// can be had. Beside a run that decodes the archive on the engine's threads
// (whose items come late) a new decode has one thread, so that its items
// come as they are decoded; else it decodes as fast as the engine can.
ServeOutcome DecodeForward(SolidCache& cache, const ItemRequest& request, const ArchiveKey& key,
                           engine::ItemTarget& target, bool besideRun) {
  try {
    switch (cache.forward().Serve(request, key, target, besideRun ? 1 : 0)) {
      case ForwardDecodes::Result::Delivered: return ServeOutcome::Copied;
      case ForwardDecodes::Result::Failed: return ServeOutcome::Failed;
      case ForwardDecodes::Result::OutOfMemory: return ServeOutcome::NoMemory;
      case ForwardDecodes::Result::Unavailable: break;
    }
  } catch (const std::exception&) {
    // No thread or no memory for it: the caller decodes the item itself.
  }
  return ServeOutcome::DecodeBesideRun;
}

// The item out of a tier, or from the archive's run; none when it is to be
// decoded on the request's side (`besideRun`: Early, beside the run).
std::optional<ServeOutcome> ServeFromTiers(SolidCache& cache, const ItemRequest& request, const ArchiveKey& key,
                                           engine::ItemTarget& target, bool* besideRun) {
  // One read answers whether the entry is there: absent reads as gone.
  switch (CopyOut(cache, key, request, target)) {
    case Copy::Whole: return ServeOutcome::Copied;
    case Copy::Short: return ServeOutcome::Failed;
    case Copy::NoMemory: return ServeOutcome::NoMemory;
    case Copy::Disagrees: cache.Forget(key); break;
    case Copy::Gone: break;
  }
  std::vector<unsigned char> handed;
  const WaitOutcome outcome = WaitForRun(cache, request, key, &handed);
  if (outcome == WaitOutcome::Handed) {
    switch (CopyHanded(request, handed, target)) {
      case Copy::Whole: return ServeOutcome::Copied;
      case Copy::NoMemory: return ServeOutcome::NoMemory;
      default: break;
    }
  }
  if (outcome == WaitOutcome::Cached) {
    switch (CopyOut(cache, key, request, target)) {
      case Copy::Whole: return ServeOutcome::Copied;
      case Copy::Short: return ServeOutcome::Failed;
      case Copy::NoMemory: return ServeOutcome::NoMemory;
      case Copy::Disagrees:
      case Copy::Gone: break;
    }
  }
  cache.prompt().EndItem();
  // The user stopped the decode: the request fails, as the user asked.
  if (outcome == WaitOutcome::Cancelled) return ServeOutcome::Cancelled;
  *besideRun = outcome == WaitOutcome::Early;
  return std::nullopt;
}

}  // namespace

engine::KeptArchives::Lease SolidCache::Borrow(const std::u16string& path, const std::string& hostPath) {
  engine::KeptArchives::Lease lease = archives_.Borrow(path);
  const platform::FileStatus* superseded = lease.superseded();
  if (lease && superseded != nullptr) {
    // The cache files items under the text the request names the archive
    // with; a caller that has only the path gets the wide requests' name.
    const std::string narrow = hostPath.empty() ? CacheNameOf(path) : hostPath;
    const ArchiveKey now = ArchiveKeyFrom(narrow, lease->status);
    try {
      if (now.valid && ArchiveKeyFrom(narrow, *superseded) == now) Forget(now);
    } catch (const std::exception&) {
      // The disk tier failed: its entries stay, as after any failed removal.
    }
  }
  return lease;
}

void SolidCache::SetWaitBoundsForTesting(const WaitBounds& bounds) { bounds_ = bounds; }

SolidCache::ServeOutcome SolidCache::Serve(const ItemRequest& request, const platform::FileStatus& status,
                                           engine::ItemTarget& target) {
  lastRequest_.store(RunStatus::Now());
  OpenFolderSetForFirstUse();
  const ArchiveKey key = ArchiveKeyFrom(request.hostPath, status);
  if (!key.valid || request.size > kLargestCachedItem) return ServeOutcome::DecodeHere;
  // With no tier that could keep it, waiting for a run would only end in a
  // failure.
  if (!diskUsable() && Limits().memory <= 0) return DecodeForward(*this, request, key, target, false);
  // Early: the run goes on meanwhile, and the item is decoded beside it.
  bool besideRun = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      if (const std::optional<ServeOutcome> outcome = ServeFromTiers(*this, request, key, target, &besideRun))
        return *outcome;
      break;
    } catch (const std::exception& error) {
      // An index found damaged on the way is made afresh, and the request
      // asked once more: a run decodes the archive into the new index.
      // Otherwise the cache could not do its part: the item is decoded here.
      if (attempt > 0 || !RecoverIfDamaged(error)) break;
    }
  }
  return DecodeForward(*this, request, key, target, besideRun);
}

}  // namespace solid_cache
