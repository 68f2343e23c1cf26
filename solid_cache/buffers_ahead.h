// Room for the items a run will store next in the memory tier, made on a
// thread of its own a few megabytes ahead of the engine's output.
//
// Why: the first touch of a page of new memory costs more than copying the
// bytes into it (the kernel maps and zeroes every page; about 0.13 s per
// 200 MB here, where the copy takes 0.01 s), and the engine's output thread
// is the one every decoding thread waits for once its blocks are done. So
// the buffers are allocated and touched here, each with the capacity of its
// item's size, and the run's output copies into them.
//
// A buffer is handed out empty (size 0) with its pages already touched;
// the items are made in index order, those the run will not store (cached
// already) left out, and at most `aheadBytes` of them wait at a time. A
// buffer not taken by the time the run's output passes its item is freed.
//
// Threads: Take is called by the run's output, which may be any of the
// engine's threads (one at a time); the maker is the object's own thread,
// stopped and joined by the destructor.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

namespace solid_cache {

class BuffersAhead {
 public:
  // `sizes[i]`: item i's size; `skip[i]` (where given): not to be stored.
  // Items larger than `aheadBytes` get no buffer. `held`, where given,
  // counts the bytes of the buffers waiting (made and not yet taken).
  BuffersAhead(std::vector<std::uint64_t> sizes, std::vector<bool> skip, std::uint64_t aheadBytes,
               std::atomic<std::int64_t>* held = nullptr);
  ~BuffersAhead();
  BuffersAhead(const BuffersAhead&) = delete;
  BuffersAhead& operator=(const BuffersAhead&) = delete;

  // The buffer made for item `index`, or an empty one (no capacity) when it
  // is not ready; either way the maker moves on past `index`.
  std::vector<unsigned char> Take(std::uint32_t index);

  // Whether the buffer for item `index` is made and waits to be taken: lets
  // a test take an item only once the maker has been at it.
  bool Ready(std::uint32_t index);

 private:
  void Make();
  void Count(std::int64_t bytes) {
    if (held_ != nullptr) held_->fetch_add(bytes);
  }
  // The next item at or after `from` that gets a buffer; sizes_.size() when none.
  std::uint32_t NextWanted(std::uint32_t from) const;

  const std::vector<std::uint64_t> sizes_;
  const std::vector<bool> skip_;
  const std::uint64_t aheadBytes_;
  std::atomic<std::int64_t>* const held_;

  boost::mutex mutex_;
  boost::condition_variable moved_;
  std::map<std::uint32_t, std::vector<unsigned char>> ready_;
  std::uint64_t readyBytes_ = 0;
  std::uint32_t next_ = 0;   // the next item to make a buffer for
  std::uint32_t taken_ = 0;  // the items below were passed by the output
  bool stop_ = false;
  boost::thread maker_;  // last: started when the rest is set
};

}  // namespace solid_cache
