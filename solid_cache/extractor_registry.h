// The extractor threads this process started, one per archive, and the
// requests waiting for entries, one condition variable per entry that at
// least one request waits for.
//
// Locking: every operation runs with the cache lock held exclusively by the
// caller. A thread's entry stays until a later operation reaps the thread
// (finds it ended); reaping wakes every waiter of its archive.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/thread.hpp>

#include "solid_cache/cache_keys.h"
#include "solid_cache/run_status.h"

namespace solid_cache {

struct Extractor;

class ExtractorRegistry {
 public:
  using Waiter = boost::condition_variable_any;

  ExtractorRegistry() = default;
  ExtractorRegistry(const ExtractorRegistry&) = delete;
  ExtractorRegistry& operator=(const ExtractorRegistry&) = delete;

  // Removes every thread other than the calling one whose run has ended and
  // that has gone, waking the waiters of its archive. Waits for nothing.
  void Reap();
  void NotifyArchive(const ArchiveKey& key);
  std::shared_ptr<Waiter> GetOrCreateWaiter(const EntryKey& key);
  bool IsRunning(const ArchiveKey& key);
  // The status of the archive's registered run; null when none is.
  std::shared_ptr<RunStatus> StatusOf(const ArchiveKey& key);
  // Asks the decoding run of this process that nobody waits for and that
  // was asked for least recently (not `keep`'s) to give way; false when no
  // run is such.
  bool AskIdleRunToGiveWay(const ArchiveKey& keep);
  // Whether a request waits for an entry of the archive.
  bool HasWaiterFor(const ArchiveKey& key) const;
  // Starts a thread that runs `extractor` unless one is registered for the
  // archive: takes a module reference first (given back when the thread
  // cannot be started, whose error then propagates). False when no thread
  // was started because one runs already; the extractor is then left to the
  // caller.
  bool Start(const ArchiveKey& key, std::unique_ptr<Extractor>& extractor);
  // How many threads were started.
  std::size_t started() const { return started_; }
  bool HasWaiter(const EntryKey& key);
  void NotifyEntry(const EntryKey& key);

  // For the module's unload: asks every running extractor to stop and hands
  // out their threads, so that the caller can join them without the lock.
  // Until JoinsEnded, Reap leaves those threads alone: a thread object is
  // not joined from two threads at once.
  std::vector<std::shared_ptr<boost::thread>> StopAll();
  void JoinsEnded();

 private:
  struct Running {
    std::shared_ptr<boost::thread> thread;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<RunStatus> status;
    bool joining = false;  // StopAll's caller joins the thread
  };
  std::map<ArchiveKey, Running> threads_;
  std::map<EntryKey, std::shared_ptr<Waiter>> waiters_;
  std::size_t started_ = 0;
};

}  // namespace solid_cache
