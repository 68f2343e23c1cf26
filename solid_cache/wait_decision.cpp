#include "solid_cache/wait_decision.h"

namespace solid_cache {

std::optional<WaitOutcome> DecideWait(bool cached, std::uint32_t index, RunStatus* status, bool running,
                                      const WaitBounds& bounds, std::optional<std::uint32_t> from) {
  if (cached) {
    // Another process's run of the archive is delivering: worth waiting for.
    if (status != nullptr && status->phase() == RunStatus::Phase::WaitingForArchive) status->Moved();
    return WaitOutcome::Cached;
  }
  if (status != nullptr && (status->WasNotKept(index) || status->WasKept(index))) return WaitOutcome::NotKept;
  if (!running || status == nullptr || status->phase() == RunStatus::Phase::Ended) {
    if (status != nullptr && status->phase() == RunStatus::Phase::Ended) {
      if (status->ending() == RunStatus::Ending::Cancelled) return WaitOutcome::Cancelled;
      if (status->ending() == RunStatus::Ending::NoLock) return WaitOutcome::NoLock;
    }
    return WaitOutcome::RunEnded;
  }
  switch (status->phase()) {
    case RunStatus::Phase::Starting: return std::nullopt;
    case RunStatus::Phase::WaitingForSlot:
      // Another archive's decode: never waited for.
      return WaitOutcome::NoSlot;
    case RunStatus::Phase::WaitingForArchive:
      // Another process decodes this archive: its items come through the
      // disk tier. Waited for as long as they keep coming; one that has
      // delivered nothing for the bound is not waited for again.
      if (status->Still() <= bounds.lockWait) return std::nullopt;
      return WaitOutcome::NoLock;
    case RunStatus::Phase::Decoding:
      if (status->SpendOnDirect(index, from)) return WaitOutcome::Early;
      if (status->Still() <= bounds.stall) return std::nullopt;
      return WaitOutcome::Stalled;
    case RunStatus::Phase::Ended: break;
  }
  return WaitOutcome::RunEnded;
}

}  // namespace solid_cache
