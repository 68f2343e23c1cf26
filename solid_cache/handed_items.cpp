/*
 * Keeps items in a map ordered by index, with bytes_ equal to the sum of their sizes, so that
 * eviction starts at the lowest and a Take or Close wakes a Hand waiting for room.
 */
#include "solid_cache/handed_items.h"

#include <utility>

namespace solid_cache {

void HandedItems::DropPassed(std::int64_t passed) {
  for (auto it = items_.begin(); it != items_.end() && static_cast<std::int64_t>(it->first) < passed;) {
    bytes_ -= it->second.size();
    it = items_.erase(it);
  }
}

void HandedItems::Hand(std::uint32_t index, std::vector<unsigned char> bytes, std::int64_t passed) {
  std::unique_lock<std::mutex> hold(lock_);
  DropPassed(passed);
  // An empty map takes an item of whatever size, so one larger than kRoom is still held.
  const auto fits = [&] { return items_.empty() || bytes_ + bytes.size() <= kRoom; };
  if (!fits() && !closed_) taken_.wait_for(hold, kPatience, [&] { return fits() || closed_; });
  // Nobody came for them in time: the lowest make room, down to this one.
  while (!fits() && items_.begin()->first < index) {
    bytes_ -= items_.begin()->second.size();
    items_.erase(items_.begin());
  }
  // What is left has this index or higher ones, so the new item is dropped.
  if (!fits()) return;
  std::vector<unsigned char>& kept = items_[index];
  bytes_ += bytes.size() - kept.size();
  kept = std::move(bytes);
}

bool HandedItems::Take(std::uint32_t index, std::vector<unsigned char>* bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = items_.find(index);
  if (found == items_.end()) return false;
  *bytes = std::move(found->second);
  // The size is read from the destination, since the move emptied the source.
  bytes_ -= bytes->size();
  items_.erase(found);
  taken_.notify_all();
  return true;
}

void HandedItems::Close() {
  std::lock_guard<std::mutex> hold(lock_);
  closed_ = true;
  taken_.notify_all();
}

}  // namespace solid_cache
