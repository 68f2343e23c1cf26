#include "solid_cache/run_locks.h"

#include <chrono>
#include <thread>

#include <boost/thread/locks.hpp>

#include "solid_cache/archive_lock.h"
#include "solid_cache/solid_cache.h"

namespace solid_cache {

namespace {

using ExclusiveHold = boost::unique_lock<boost::shared_mutex>;

// How often a run that waits for a slot looks again, and how long it waits
// for one while nobody asks for its archive before it gives up.
constexpr auto kSlotPoll = std::chrono::milliseconds(25);
constexpr std::chrono::milliseconds kUnwantedAfter{2000};

}  // namespace

std::string RunLockName(SolidCache& cache) {
  return platform::ExtractorLockName(cache.diskUsable() ? cache.folderInUse() : std::string());
}

RunLocks::RunLocks(const std::string& name, const ArchiveKey& key) : archive_(name, ArchiveLockPart(key)) {
  for (std::uint64_t part = 1; part <= kDecodeSlots; ++part) slots_.emplace_back(std::make_unique<platform::ExtractorLock>(name, part));
}

RunStatus::Ending RunLocks::Take(SolidCache& cache, const ArchiveKey& key, RunStatus& status,
                                 const std::atomic<bool>& stop) {
  // The archive first: while another process's run decodes it, its items
  // reach this one through the disk tier, and this run waits to decode what
  // that one could not keep.
  switch (archive_.TryAcquire()) {
    case platform::ExtractorLock::Result::Held: break;
    case platform::ExtractorLock::Result::Busy:
      status.Enter(RunStatus::Phase::WaitingForArchive);
      if (archive_.Acquire(stop) != platform::ExtractorLock::Result::Held)
        return stop.load() ? RunStatus::Ending::Cancelled : RunStatus::Ending::NoLock;
      break;
    default: return RunStatus::Ending::NoLock;
  }
  // Then a slot. None free: a run of this process that nobody waits for
  // gives way, and the requests meanwhile decode their items themselves; a
  // run nobody asks for any more gives up, so that a host that glanced at
  // many archives leaves no queue of decodes behind.
  bool askedForWay = false;
  for (;;) {
    bool unavailable = true;
    for (auto& slot : slots_) {
      const platform::ExtractorLock::Result result = slot->TryAcquire();
      if (result == platform::ExtractorLock::Result::Held) {
        held_ = slot.get();
        return RunStatus::Ending::Finished;
      }
      if (result == platform::ExtractorLock::Result::Busy) unavailable = false;
    }
    if (unavailable) return RunStatus::Ending::NoLock;
    if (status.phase() != RunStatus::Phase::WaitingForSlot) status.Enter(RunStatus::Phase::WaitingForSlot);
    if (stop.load()) return RunStatus::Ending::Cancelled;
    {
      ExclusiveHold hold(cache.lock());
      if (!askedForWay) askedForWay = cache.registry().AskIdleRunToGiveWay(key);
      if (!cache.registry().HasWaiterFor(key) && status.SinceAsked() > kUnwantedAfter) return RunStatus::Ending::Unwanted;
    }
    std::this_thread::sleep_for(kSlotPoll);
  }
}

void RunLocks::ReleaseSlot() {
  if (held_ != nullptr) held_->Release();
  held_ = nullptr;
}

void RunLocks::Release() {
  if (held_ != nullptr) held_->Release();
  held_ = nullptr;
  archive_.Release();
}

}  // namespace solid_cache
