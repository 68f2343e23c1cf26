/*
 * Keeps at most one running thread per archive key, and the waiters of requests by entry key.
 * Start launches a run, and many of the other calls first let Reap drop the runs that have ended
 * and wake what still waits for them. A notified waiter leaves the map, so a request that goes on
 * waiting has to get one again. StopAll and JoinsEnded bracket joins made without the cache lock.
 */
#include "solid_cache/extractor_registry.h"

#include <stdexcept>
#include <utility>

#include <boost/chrono/duration.hpp>

#include "platform/module_reference.h"
#include "solid_cache/extractor.h"

namespace solid_cache {

void ExtractorRegistry::Reap() {
  const boost::thread::id self = boost::this_thread::get_id();
  for (auto it = threads_.begin(); it != threads_.end();) {
    // A thread cannot join itself, and one marked joining is being joined elsewhere. A run that
    // has reported its end but is still in its exit action fails the zero-length join and stays
    // for a later Reap.
    boost::thread& thread = *it->second.thread;
    // Only a run that has ended is looked at, and not waited for: this runs
    // with the cache lock held, many times a second, for every thread.
    if (!it->second.joining && thread.get_id() != self && it->second.status->phase() == RunStatus::Phase::Ended &&
        (!thread.joinable() || thread.try_join_for(boost::chrono::milliseconds(0)))) {
      // Wakes requests whose entry the run never delivered.
      NotifyArchive(it->first);
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

void ExtractorRegistry::NotifyArchive(const ArchiveKey& key) {
  for (auto it = waiters_.lower_bound(EntryKey{key, 0}); it != waiters_.end() && it->first.archive == key;) {
    it->second->notify_all();
    // Those still waiting need their own shared pointer to the waiter, as the map gives up its
    // share here.
    it = waiters_.erase(it);
  }
}

std::shared_ptr<ExtractorRegistry::Waiter> ExtractorRegistry::GetOrCreateWaiter(const EntryKey& key) {
  Reap();
  std::shared_ptr<Waiter>& waiter = waiters_[key];
  if (waiter == nullptr) waiter = std::make_shared<Waiter>();
  return waiter;
}

bool ExtractorRegistry::IsRunning(const ArchiveKey& key) {
  Reap();
  return threads_.count(key) != 0;
}

std::shared_ptr<RunStatus> ExtractorRegistry::StatusOf(const ArchiveKey& key) {
  Reap();
  const auto it = threads_.find(key);
  // May still be an ended run's status, while its thread has not been joined.
  return it != threads_.end() ? it->second.status : nullptr;
}

bool ExtractorRegistry::HasWaiterFor(const ArchiveKey& key) const {
  const auto it = waiters_.lower_bound(EntryKey{key, 0});
  return it != waiters_.end() && it->first.archive == key;
}

bool ExtractorRegistry::AskIdleRunToGiveWay(const ArchiveKey& keep) {
  Reap();
  RunStatus* idlest = nullptr;
  for (const auto& [key, running] : threads_) {
    RunStatus& status = *running.status;
    if (key == keep || status.phase() != RunStatus::Phase::Decoding || status.askedToGiveWay() || HasWaiterFor(key))
      continue;
    // The run with the smallest lastAsked is chosen; on a tie, the first in key order.
    if (idlest == nullptr || status.lastAsked() < idlest->lastAsked()) idlest = &status;
  }
  if (idlest == nullptr) return false;
  idlest->AskToGiveWay();
  return true;
}

bool ExtractorRegistry::Start(const ArchiveKey& key, std::unique_ptr<Extractor>& extractor) {
  Reap();
  if (threads_.count(key) != 0) return false;
  // Taken before the thread exists, because the thread's exit action gives it back; if no thread
  // starts, the handler below does.
  if (!platform::TakeModuleReference()) throw std::runtime_error("the module cannot be kept loaded");
  Running running;
  // Copied before the extractor is moved into the thread. The caller's pointer is empty from then
  // on, even when the start throws.
  running.stop = extractor->stop;
  running.status = extractor->status;
  try {
    // The thread owns the extractor alone from here: its engine references
    // are never counted by two threads.
    std::shared_ptr<Extractor> owned(std::move(extractor));
    running.thread = std::make_shared<boost::thread>(
        [owned = std::move(owned)]() mutable { RunExtractorThread(std::move(owned)); });
  } catch (...) {
    platform::ReleaseModuleReference();
    throw;
  }
  threads_.emplace(key, std::move(running));
  ++started_;
  return true;
}

bool ExtractorRegistry::HasWaiter(const EntryKey& key) {
  Reap();
  return waiters_.count(key) != 0;
}

void ExtractorRegistry::NotifyEntry(const EntryKey& key) {
  if (!HasWaiter(key)) return;
  // Looked up only after HasWaiter, whose Reap may erase waiters.
  const auto it = waiters_.find(key);
  it->second->notify_all();
  waiters_.erase(it);
}

std::vector<std::shared_ptr<boost::thread>> ExtractorRegistry::StopAll() {
  std::vector<std::shared_ptr<boost::thread>> threads;
  for (auto& [key, running] : threads_) {
    running.stop->store(true);
    // Keeps Reap from joining the same thread while the caller does so without the lock; the
    // shared pointers handed out keep the thread objects alive.
    running.joining = true;
    threads.push_back(running.thread);
  }
  return threads;
}

void ExtractorRegistry::JoinsEnded() {
  // From here on Reap may drop these runs again, including any that outlasted the caller's timed
  // join.
  for (auto& [key, running] : threads_) running.joining = false;
}

}  // namespace solid_cache
