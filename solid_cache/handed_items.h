// Items a run decoded that no tier could keep (a folder deleted or full, a
// memory limit), held for the requests that want them, so that the run's
// decode serves them still instead of a decode of the requests' own. The
// room is bounded: while it is full of items no request has passed, the
// run waits a moment for the requests to take them (its decode goes no
// further meanwhile), then the lowest go.
//
// Shared by the run's storing threads (Hand) and the requests (Take); one
// lock of its own, taken with no other lock held by Hand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace solid_cache {

class HandedItems {
 public:
  static constexpr std::uint64_t kRoom = std::uint64_t{32} << 20;
  static constexpr std::chrono::milliseconds kPatience{2000};

  // Keeps the item's bytes. Items below `passed` (a request asked for a
  // later one) go first when room is needed; an item that is the lowest and
  // finds no room goes itself.
  void Hand(std::uint32_t index, std::vector<unsigned char> bytes, std::int64_t passed);
  // The item's bytes, taken out; false when it is not held.
  bool Take(std::uint32_t index, std::vector<unsigned char>* bytes);
  // The run ended: Hand waits no more.
  void Close();

 private:
  // With lock_ held: the lowest items below `passed` go.
  void DropPassed(std::int64_t passed);

  std::mutex lock_;
  std::condition_variable taken_;
  std::map<std::uint32_t, std::vector<unsigned char>> items_;
  std::uint64_t bytes_ = 0;
  bool closed_ = false;
};

}  // namespace solid_cache
