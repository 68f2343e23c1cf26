/*
 * Passes batches between two threads through a single slot: Append fills filling_, Hand swaps it
 * into waiting_, and Work swaps it out again and writes with the lock released. mutex_ guards the
 * slot and the flags, and changed_ wakes both sides. A failed write ends the worker, after which
 * Append and Finish return false.
 */
#include "engine/write_behind.h"

#include <algorithm>

namespace engine {

WriteBehind::WriteBehind(platform::ScratchFile& file) : file_(file), worker_([this] { Work(); }) {
  filling_.reserve(kBatch);
}

WriteBehind::~WriteBehind() { Finish(); }

bool WriteBehind::Append(const void* data, std::size_t size) {
  const auto* from = static_cast<const unsigned char*>(data);
  while (size > 0) {
    // Given 600 KiB on an empty buffer, this hands over two batches of 256 KiB and keeps 88 KiB.
    const std::size_t n = std::min(size, kBatch - filling_.size());
    filling_.insert(filling_.end(), from, from + n);
    from += n;
    size -= n;
    if (filling_.size() == kBatch && !Hand()) return false;
  }
  boost::lock_guard<boost::mutex> lock(mutex_);
  return !failed_;
}

bool WriteBehind::Hand() {
  // The wait also ends on failed_, because the worker has then returned and would never empty the
  // slot.
  boost::unique_lock<boost::mutex> lock(mutex_);
  while (hasWaiting_ && !failed_) changed_.wait(lock);
  if (failed_) return false;
  // The buffer the thread left here is empty and keeps its pages.
  waiting_.swap(filling_);
  hasWaiting_ = true;
  changed_.notify_all();
  lock.unlock();
  filling_.reserve(kBatch);  // once for each of the buffers
  return true;
}

bool WriteBehind::Finish() {
  if (!worker_.joinable()) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    return !failed_;
  }
  // The last batch is usually partial; a refusal here shows in failed_ below.
  if (!filling_.empty()) Hand();
  {
    boost::lock_guard<boost::mutex> lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  worker_.join();
  std::vector<unsigned char>().swap(filling_);
  std::vector<unsigned char>().swap(waiting_);
  return !failed_;
}

void WriteBehind::Work() {
  std::vector<unsigned char> writing;
  for (;;) {
    {
      boost::unique_lock<boost::mutex> lock(mutex_);
      while (!hasWaiting_ && !stop_) changed_.wait(lock);
      // Stopping counts only once the slot is empty, so the last batch is still written.
      if (!hasWaiting_) return;
      writing.swap(waiting_);
      hasWaiting_ = false;
      changed_.notify_all();
    }
    const bool written = file_.Append(writing.data(), writing.size());
    writing.clear();
    if (!written) {
      boost::lock_guard<boost::mutex> lock(mutex_);
      failed_ = true;
      changed_.notify_all();
      return;
    }
  }
}

}  // namespace engine
