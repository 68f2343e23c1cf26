// Waiting in a test for something another thread or process brings about.
#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

// Polls `done` every `step` until it holds; false once `limit` has passed.
template <class Condition>
bool WaitFor(Condition done, std::chrono::milliseconds limit,
             std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace testing_support
