// What one extractor run tells the requests for its archive, and what they
// tell it: where it stands (taking its locks, waiting for another process's
// run of the same archive or for a free slot, decoding, ended) and how it
// ended, which entries it decoded but could not keep, when it last moved;
// which items the requests asked for, and when; whether it should give way
// to a run that a host is waiting for; and how much decoding of their own
// the requests may still spend on items the run has not reached.
//
// Shared by the run's thread, the engine's threads that call the run back,
// and the requests: the fields are atomic; the set of entries not kept and
// the items' offsets have their own small lock.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "solid_cache/handed_items.h"

namespace solid_cache {

class RunStatus {
 public:
  enum class Phase { Starting, WaitingForArchive, WaitingForSlot, Decoding, Ended };
  enum class Ending { Finished, Cancelled, NoLock, GaveWay, Unwanted };

  Phase phase() const { return phase_.load(); }
  Ending ending() const { return ending_.load(); }
  void Enter(Phase phase) {
    Moved();
    phase_.store(phase);
  }
  void Ended(Ending ending) {
    ending_.store(ending);
    phase_.store(Phase::Ended);
    handed_.Close();
  }
  // The items it decoded that no tier kept, for the requests that want them.
  HandedItems& handed() { return handed_; }

  // Progress: a chunk stored or an item ended.
  void Moved() { lastMoved_.store(Now()); }
  // How long the run has not moved (since it entered its phase, while it
  // waits).
  std::chrono::milliseconds Still() const { return std::chrono::milliseconds(Now() - lastMoved_.load()); }

  // A request asked for item `index`.
  void Asked(std::uint32_t index) {
    lastAsked_.store(Now());
    std::int64_t seen = maxAsked_.load();
    while (static_cast<std::int64_t>(index) > seen && !maxAsked_.compare_exchange_weak(seen, index)) {
    }
  }
  std::chrono::milliseconds SinceAsked() const { return std::chrono::milliseconds(Now() - lastAsked_.load()); }
  std::int64_t lastAsked() const { return lastAsked_.load(); }
  // The highest item asked for; -1 before the first request.
  std::int64_t maxAsked() const { return maxAsked_.load(); }

  // Another archive's run needs this run's slot.
  void AskToGiveWay() { giveWay_.store(true); }
  bool askedToGiveWay() const { return giveWay_.load(); }

  // The end of each item in the archive's decoded bytes (the sum of the
  // sizes of the items up to it), set by the run before it decodes, and
  // the bytes of their own decoding the requests may spend on items the run
  // has not reached.
  void SetItemEnds(std::vector<std::uint64_t> ends, std::uint64_t budget) {
    std::lock_guard<std::mutex> guard(lock_);
    ends_ = std::move(ends);
    budget_ = step_ = budget;
  }
  // A worker of the run has begun to decode the block of these items,
  // handing out each as it decodes it: none costs a request less on its
  // own thread.
  void Reaching(const std::vector<std::uint32_t>& items) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const std::uint32_t i : items) {
      if (i >= reaching_.size()) reaching_.resize(i + 1, false);
      reaching_[i] = true;
    }
  }
  // Whether the request decodes item `index` on its own thread now, the
  // run not decoding its block: when a decode of the request's side goes
  // on from item `from` of the block, if the items between cost no more
  // than the first budget; else when decoding the items up to `index`
  // fits in what is left of the budget, which pays for it.
  bool SpendOnDirect(std::uint32_t index, std::optional<std::uint32_t> from = std::nullopt) {
    std::lock_guard<std::mutex> guard(lock_);
    if (index < reaching_.size() && reaching_[index]) return false;
    if (index >= ends_.size()) return false;
    if (from && *from < index && ends_[*from] <= ends_[index]) return ends_[index] - ends_[*from] <= step_;
    if (ends_[index] > budget_) return false;
    budget_ -= ends_[index];
    return true;
  }

  void NotKept(std::uint32_t index) {
    std::lock_guard<std::mutex> guard(lock_);
    notKept_.insert(index);
  }
  // A new attempt of the run (after a wrong password) stores everything
  // again from the start.
  void ForgetNotKept() {
    std::lock_guard<std::mutex> guard(lock_);
    notKept_.clear();
  }
  bool WasNotKept(std::uint32_t index) const {
    std::lock_guard<std::mutex> guard(lock_);
    return notKept_.count(index) != 0;
  }
  // A tier took the entry complete. One that is not there any more went
  // after that (a tier out of room, a folder gone), and the run will not
  // make it again.
  void Kept(std::uint32_t index) {
    std::lock_guard<std::mutex> guard(lock_);
    if (index >= kept_.size()) kept_.resize(index + 1, false);
    kept_[index] = true;
  }
  bool WasKept(std::uint32_t index) const {
    std::lock_guard<std::mutex> guard(lock_);
    return index < kept_.size() && kept_[index];
  }

  static std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

 private:
  std::atomic<Phase> phase_{Phase::Starting};
  std::atomic<Ending> ending_{Ending::Finished};
  std::atomic<std::int64_t> lastMoved_{Now()};
  std::atomic<std::int64_t> lastAsked_{Now()};
  std::atomic<std::int64_t> maxAsked_{-1};
  std::atomic<bool> giveWay_{false};
  mutable std::mutex lock_;
  std::set<std::uint32_t> notKept_;
  std::vector<std::uint64_t> ends_;
  std::uint64_t budget_ = 0;
  std::uint64_t step_ = 0;
  std::vector<bool> reaching_;
  std::vector<bool> kept_;
  HandedItems handed_;
};

}  // namespace solid_cache
