/*
 * A maker thread and the run's output share one map of buffers under one mutex. Make picks an item
 * through NextWanted, allocates with the mutex released and then files the buffer; Take removes
 * it, moves both cursors past the item and wakes the maker. next_ tells the maker where to go on,
 * and taken_ tells it that a buffer came too late.
 */
#include "solid_cache/buffers_ahead.h"

#include <utility>

#include <boost/thread/locks.hpp>

namespace solid_cache {

using Hold = boost::unique_lock<boost::mutex>;

BuffersAhead::BuffersAhead(std::vector<std::uint64_t> sizes, std::vector<bool> skip, std::uint64_t aheadBytes,
                           std::atomic<std::int64_t>* held)
    : sizes_(std::move(sizes)),
      skip_(std::move(skip)),
      aheadBytes_(aheadBytes),
      held_(held),
      maker_([this] { Make(); }) {}

BuffersAhead::~BuffersAhead() {
  {
    Hold hold(mutex_);
    stop_ = true;
  }
  moved_.notify_all();
  maker_.join();
  // With the maker joined, whatever still waits is taken off the shared counter.
  Count(-static_cast<std::int64_t>(readyBytes_));
}

std::uint32_t BuffersAhead::NextWanted(std::uint32_t from) const {
  const auto count = static_cast<std::uint32_t>(sizes_.size());
  for (std::uint32_t i = from; i < count; ++i) {
    const bool skipped = i < skip_.size() && skip_[i];
    if (!skipped && sizes_[i] != 0 && sizes_[i] <= aheadBytes_) return i;
  }
  return count;
}

std::vector<unsigned char> BuffersAhead::Take(std::uint32_t index) {
  std::vector<unsigned char> taken;
  std::vector<std::vector<unsigned char>> passed;  // freed outside the lock
  {
    Hold hold(mutex_);
    // With buffers 3, 4 and 6 waiting, Take(4) frees 3, returns 4 and leaves 6.
    for (auto it = ready_.begin(); it != ready_.end() && it->first <= index; it = ready_.erase(it)) {
      readyBytes_ -= it->second.capacity();
      Count(-static_cast<std::int64_t>(it->second.capacity()));
      if (it->first == index) taken = std::move(it->second);
      else passed.push_back(std::move(it->second));
    }
    if (next_ <= index) next_ = index + 1;
    taken_ = index + 1;
  }
  moved_.notify_all();
  return taken;
}

bool BuffersAhead::Ready(std::uint32_t index) {
  Hold hold(mutex_);
  return ready_.count(index) != 0;
}

void BuffersAhead::Make() {
  Hold hold(mutex_);
  for (;;) {
    const std::uint32_t item = NextWanted(next_);
    // With no item left, only the end is waited for.
    const bool any = item < sizes_.size();
    moved_.wait(hold, [&] {
      // With a limit of 8 MB and 6 MB waiting, a 3 MB item waits until Take makes room or passes
      // it.
      return stop_ || (any && (next_ > item || ready_.empty() || readyBytes_ + sizes_[item] <= aheadBytes_));
    });
    if (stop_) return;
    if (next_ > item) continue;  // the output went past it meanwhile
    // Claimed before the mutex is released, so that a Take that moves next_ further meanwhile is
    // not undone.
    next_ = item + 1;
    std::vector<unsigned char> buffer;
    hold.unlock();
    try {
      // Writing every byte is what maps the pages; clear() keeps them.
      buffer.resize(static_cast<std::size_t>(sizes_[item]));
      buffer.clear();
    } catch (...) {
      // Without memory the output allocates as it would without us.
      buffer = {};
    }
    hold.lock();
    // The output may have passed the item during the allocation; its buffer is then freed, again
    // without the mutex.
    if (item >= taken_ && buffer.capacity() != 0) {
      readyBytes_ += buffer.capacity();
      Count(static_cast<std::int64_t>(buffer.capacity()));
      ready_.emplace(item, std::move(buffer));
    } else {
      hold.unlock();
      buffer = {};
      hold.lock();
    }
  }
}

}  // namespace solid_cache
