#include "solid_cache/pass_workers.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <boost/thread/thread.hpp>

#include "engine/extract_callback.h"
#include "solid_cache/run_sink.h"

namespace solid_cache {

namespace {

// How often the run's thread tells the window how far the run is while the
// other workers decode.
constexpr std::chrono::milliseconds kWindowInterval{100};

struct Passes {
  explicit Passes(const std::vector<std::vector<std::uint32_t>>& passes) : list(passes) {}
  const std::vector<std::vector<std::uint32_t>>& list;
  std::atomic<std::size_t> next{0};
  std::atomic<HRESULT> failure{engine::S_OK};
  // The workers on threads of their own still at work.
  std::mutex lock;
  std::condition_variable ended;
  std::size_t working = 0;
};

void TakePasses(Passes& passes, const PassWorker& worker) {
  for (;;) {
    if (worker.sink->cancelled() || worker.sink->gaveWay()) return;
    const std::size_t taken = passes.next++;
    if (taken >= passes.list.size()) return;
    const std::vector<std::uint32_t>& pass = passes.list[taken];
    worker.sink->StartPass(pass);
    const HRESULT result =
        worker.archive->Extract(pass.data(), static_cast<engine::UInt32>(pass.size()), 0, worker.callback);
    worker.sink->FinishStores();
    if (result != engine::S_OK) passes.failure.store(result);
  }
}

// No exception leaves a worker: a pass that could not be set up (memory)
// fails the attempt as a failed decode does.
void Work(Passes& passes, const PassWorker& worker) noexcept {
  try {
    TakePasses(passes, worker);
  } catch (...) {
    passes.failure.store(engine::E_OUTOFMEMORY);
  }
}

}  // namespace

HRESULT DecodePasses(const std::vector<std::vector<std::uint32_t>>& list, const std::vector<PassWorker>& workers) {
  Passes passes(list);
  std::vector<std::unique_ptr<boost::thread>> threads;
  try {
    threads.reserve(workers.size() - 1);
  } catch (...) {
    // The calling thread's worker alone.
  }
  for (std::size_t i = 1; i < workers.size() && i < list.size() && threads.size() < threads.capacity(); ++i) {
    const PassWorker& worker = workers[i];
    {
      std::lock_guard<std::mutex> hold(passes.lock);
      ++passes.working;
    }
    try {
      threads.push_back(std::make_unique<boost::thread>([&passes, &worker] {
        Work(passes, worker);
        std::lock_guard<std::mutex> hold(passes.lock);
        --passes.working;
        passes.ended.notify_all();
      }));
    } catch (...) {
      // Fewer workers, the same passes.
      std::lock_guard<std::mutex> hold(passes.lock);
      --passes.working;
      break;
    }
  }
  Work(passes, workers.front());
  {
    std::unique_lock<std::mutex> hold(passes.lock);
    while (!passes.ended.wait_for(hold, kWindowInterval, [&] { return passes.working == 0; })) {
      hold.unlock();
      workers.front().sink->ShowProgressNow();
      hold.lock();
    }
  }
  for (const auto& thread : threads) thread->join();
  return passes.failure.load();
}

}  // namespace solid_cache
