/*
 * One mutex and one condition variable serve pushers, drainers and the worker thread, which swaps
 * the whole queue out and stores it unlocked, so pushing goes on meanwhile.
 */
#include "solid_cache/store_behind.h"

#include <boost/thread/locks.hpp>

namespace solid_cache {

using Hold = boost::unique_lock<boost::mutex>;

StoreBehind::StoreBehind(Store store, std::uint64_t maxQueuedBytes)
    : store_(std::move(store)), maxQueuedBytes_(maxQueuedBytes), worker_([this] { Work(); }) {}

StoreBehind::~StoreBehind() {
  Drain();
  {
    Hold hold(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void StoreBehind::Push(std::uint32_t index, std::vector<unsigned char> bytes) {
  Hold hold(mutex_);
  // With a bound of 100 and 80 queued, 30 more bytes wait; 500 get in once the queue is empty.
  changed_.wait(hold, [&] { return queue_.empty() || queuedBytes_ + bytes.size() <= maxQueuedBytes_; });
  queuedBytes_ += bytes.size();
  queue_.emplace_back(index, std::move(bytes));
  changed_.notify_all();
}

void StoreBehind::Drain() {
  Hold hold(mutex_);
  // An empty queue is not enough: the worker empties it before storing the batch.
  changed_.wait(hold, [&] { return queue_.empty() && !storing_; });
}

void StoreBehind::Work() {
  Hold hold(mutex_);
  for (;;) {
    changed_.wait(hold, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopped, and everything stored
    Batch batch;
    batch.swap(queue_);
    queuedBytes_ = 0;
    storing_ = true;
    changed_.notify_all();
    hold.unlock();
    try {
      store_(batch);
    } catch (...) {
      // The store says what it could not keep; nothing ends the thread.
    }
    batch = {};  // freed (when not kept) outside the lock
    hold.lock();
    storing_ = false;
    // Wakes Drain, whose condition the notice sent before storing could not meet.
    changed_.notify_all();
  }
}

}  // namespace solid_cache
