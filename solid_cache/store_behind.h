// Whole entries stored into the cache on a thread of their own, behind the
// engine's output.
//
// Why: once the engine's threads have decoded their blocks, they wait for
// the one that hands the items out, so every microsecond that thread spends
// per byte adds to the whole run. Checking an entry's CRC, taking the cache
// lock and, when the memory tier is full, writing its oldest entries to
// disk files are done here instead, while the output goes on.
//
// Entries are stored in the order they were pushed, all those queued at
// once in one call (a batch: one write transaction where they go to disk).
// Push waits while the entries queued hold more than `maxQueuedBytes` (at
// least one is always taken), so the memory the queue and the batch being
// stored hold is bounded (twice that). Drain waits until
// everything pushed has been stored; the destructor drains, then stops the
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

namespace solid_cache {

class StoreBehind {
 public:
  // Item indices and their bytes, in the order pushed.
  using Batch = std::vector<std::pair<std::uint32_t, std::vector<unsigned char>>>;
  // Called on the object's thread for each batch, in order; raises nothing.
  using Store = std::function<void(Batch& batch)>;

  StoreBehind(Store store, std::uint64_t maxQueuedBytes);
  ~StoreBehind();
  StoreBehind(const StoreBehind&) = delete;
  StoreBehind& operator=(const StoreBehind&) = delete;

  void Push(std::uint32_t index, std::vector<unsigned char> bytes);
  void Drain();

 private:
  void Work();

  const Store store_;
  const std::uint64_t maxQueuedBytes_;

  boost::mutex mutex_;
  boost::condition_variable changed_;
  Batch queue_;
  std::uint64_t queuedBytes_ = 0;
  bool storing_ = false;  // the thread has taken a batch and not yet stored it
  bool stop_ = false;
  boost::thread worker_;  // last: started when the rest is set
};

}  // namespace solid_cache
