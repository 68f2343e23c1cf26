#include "solid_cache/side_by_side.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include <boost/thread/thread.hpp>

namespace solid_cache {

void SideBySide(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& job) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) job(i);
  };
  std::vector<std::unique_ptr<boost::thread>> helpers;
  try {
    const std::size_t wanted = std::min(threads, count);
    helpers.reserve(wanted);  // a thread, once made, always finds its place
    while (helpers.size() + 1 < wanted) helpers.push_back(std::make_unique<boost::thread>(work));
  } catch (...) {
    // No more threads (or no memory for them): those there share the rest.
  }
  work();
  for (const auto& helper : helpers) helper->join();
}

}  // namespace solid_cache
