// What one extractor run tells the requests waiting for its entries: where
// it stands, how it ended, which entries it decoded but could not keep, and
// when it last moved. Shared by the run's thread and the requests; the
// fields are atomic, the set of entries not kept has its own small lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>

namespace solid_cache {

class RunStatus {
 public:
  enum class Phase { WaitingForLock, Decoding, Ended };
  enum class Ending { Finished, Cancelled, NoLock };

  Phase phase() const { return phase_.load(); }
  Ending ending() const { return ending_.load(); }
  void Decoding() {
    Moved();
    phase_.store(Phase::Decoding);
  }
  void Ended(Ending ending) {
    ending_.store(ending);
    phase_.store(Phase::Ended);
  }

  // Progress: a chunk stored or an item ended.
  void Moved() { lastMoved_.store(Now()); }
  // How long the run has not moved, or since it was made while it waits
  // for the lock.
  std::chrono::milliseconds Still() const { return std::chrono::milliseconds(Now() - lastMoved_.load()); }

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

 private:
  static std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  std::atomic<Phase> phase_{Phase::WaitingForLock};
  std::atomic<Ending> ending_{Ending::Finished};
  std::atomic<std::int64_t> lastMoved_{Now()};
  mutable std::mutex lock_;
  std::set<std::uint32_t> notKept_;
};

}  // namespace solid_cache
