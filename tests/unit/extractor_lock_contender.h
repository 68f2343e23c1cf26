// A second claimant of an extractor lock, on a thread of its own: it waits
// for the lock, gives it back at once and reports what Acquire said. The
// thread is detached and owns what it uses, so that a lock that is never
// granted fails the test instead of hanging it.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/extractor_lock.h"

namespace testing_support {

class LockContender {
 public:
  using Result = platform::ExtractorLock::Result;

  explicit LockContender(const std::string& name) : state_(std::make_shared<State>(name)) {
    result_ = state_->result.get_future().share();
    std::thread([state = state_] {
      const Result result = state->lock.Acquire(state->stop);
      state->lock.Release();
      state->result.set_value(result);
    }).detach();
  }
  // A contender still waiting gives up (where Acquire watches `stop`).
  ~LockContender() { Stop(); }
  LockContender(const LockContender&) = delete;
  LockContender& operator=(const LockContender&) = delete;

  void Stop() { state_->stop = true; }

  // What Acquire returned, or nothing while it still waits after `wait`.
  std::optional<Result> ResultWithin(std::chrono::milliseconds wait) {
    if (result_.wait_for(wait) != std::future_status::ready) return std::nullopt;
    return result_.get();
  }

 private:
  struct State {
    explicit State(const std::string& name) : lock(name) {}
    platform::ExtractorLock lock;
    std::atomic<bool> stop{false};
    std::promise<Result> result;
  };
  std::shared_ptr<State> state_;
  std::shared_future<Result> result_;
};

}  // namespace testing_support
