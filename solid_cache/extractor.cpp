#include "solid_cache/extractor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <boost/chrono/duration.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/thread.hpp>

#include "engine/decoding_threads.h"
#include "engine/extract_callback.h"
#include "engine/password_prompt.h"
#include "engine/prop_variant.h"
#include "platform/extraction_progress.h"
#include "platform/extractor_lock.h"
#include "platform/module_reference.h"
#include "platform/threads.h"
#include "solid_cache/pass_workers.h"
#include "solid_cache/run_locks.h"
#include "solid_cache/run_plan.h"
#include "solid_cache/run_sink.h"
#include "solid_cache/solid_cache.h"

namespace solid_cache {

namespace {

using ExclusiveHold = boost::unique_lock<boost::shared_mutex>;

std::atomic<void (*)()> gThreadEntry{nullptr};

// How long the module's unload lets a run that has decoded its archive go
// on writing what it holds in memory to the disk tier.
constexpr std::chrono::milliseconds kUnloadGrace{1000};

// How many blocks a run decodes at once: one a core, a few at most (each
// worker holds an archive object and a decoder's dictionary; fewer in a
// 32-bit process's address space). One for an archive that needs a
// password: its question is asked once, of one decode.
std::size_t WorkerCount(std::size_t passes, bool encrypted) {
  constexpr std::size_t kMostWorkers = sizeof(void*) == 4 ? 4 : 8;
  if (encrypted) return 1;
  const std::size_t cores = std::max(1u, boost::thread::hardware_concurrency());
  return std::min({passes, cores, kMostWorkers});
}

// One worker of the run (pass_workers.h): an archive object (the run's own
// for the first; another of the same file, opened for it, for the others),
// a sink and an engine callback.
struct RunWorker {
  engine::KeptArchives::Lease lease;  // empty for the first worker
  std::unique_ptr<RunSink> sink;
  engine::ComPtr<engine::CExtractCallbackImp> callback;
};

// What the requests may decode themselves while the run has not reached
// their items: each item's cost on its own (its block up to it), against a
// twentieth of the archive in all, so that the first pictures come at once
// and the run is not slowed by much.
void NoteDirectCosts(const RunItems& items, RunStatus& status) {
  std::uint64_t total = 0;
  for (const std::uint64_t size : items.sizes) total += size;
  status.SetItemEnds(DirectCosts(items), total / 20);
}

// None when the index cannot answer: every item is then decoded, and the
// store keeps what is complete already as it is.
std::vector<bool> CachedNow(SolidCache& cache, const ArchiveKey& key, std::uint32_t count) {
  try {
    return cache.CachedItems(key, count);
  } catch (...) {
    return {};
  }
}

}  // namespace

void SetExtractorThreadEntry(void (*enter)()) { gThreadEntry.store(enter); }

void Extractor::Run() {
  engine::PasswordPrompt& prompt = cache->prompt();
  engine::KeptArchives::Lease lease = cache->Borrow(path, hostPath);
  // Another file under the path by now: nothing of it is filed under the
  // key of the one the request opened. The requests decode their items.
  if (!lease || ArchiveKeyFrom(hostPath, lease->status) != key) return;
  engine::IInArchive* archive = lease->archive.get();

  engine::UInt32 count = 0;
  if (archive->GetNumberOfItems(&count) != engine::S_OK) return;
  if (!prompt.IsPasswordConfirmed()) prompt.ForgetPassword();
  RunItems items = ListRunItems(archive, count);
  // From the block of the item asked for; what another process decoded into
  // the shared disk tier while this thread waited for the folder's lock is
  // not decoded again.
  const std::vector<std::vector<engine::UInt32>> passes =
      PlanPasses(items, CachedNow(*cache, key, count), status->maxAsked());
  if (passes.empty()) return;

  NoteDirectCosts(items, *status);
  // Each further worker decodes from an archive object of its own, of the
  // same file as the run's.
  RunShare share;  // outlives the sinks
  std::vector<RunWorker> workers(1);
  for (std::size_t n = WorkerCount(passes.size(), items.encrypted); workers.size() < n;) {
    engine::KeptArchives::Lease more = cache->Borrow(path, hostPath);
    if (!more || ArchiveKeyFrom(hostPath, more->status) != key) break;
    workers.push_back(RunWorker{std::move(more), nullptr, nullptr});
  }
  share.sinks = static_cast<std::uint32_t>(workers.size());
  std::vector<PassWorker> decoders;
  for (RunWorker& worker : workers) {
    worker.sink = std::make_unique<RunSink>(*cache, key, count, *status, *stop, cache->Limits().lookahead, share);
    worker.sink->StoreWholeItems(items.sizes);
    worker.callback = new engine::CExtractCallbackImp(prompt);
    worker.callback->Setup(nullptr, -1, worker.sink.get());
    decoders.push_back({worker.lease ? worker.lease->archive.get() : archive, worker.callback.get(), worker.sink.get()});
  }
  // One worker decodes as fast as the engine can, on the engine's threads
  // (the first pictures are served by the requests themselves while the run
  // is busy with the whole). Several decode a block each, on one thread
  // each, which hands out each item as soon as it is decoded.
  share.promptOutput = workers.size() > 1;
  for (const PassWorker& decoder : decoders) engine::SetDecodingThreads(decoder.archive, share.promptOutput ? 1 : 0);
  RunSink& first = *workers.front().sink;
  bool clean = false;
  // What runs that are gone left behind (a killed process, an interrupted
  // run) goes first: of this archive (with its lock held, no other run
  // writes it) and of any archive no run decodes now.
  cache->DiscardIncomplete(key);
  cache->DiscardOtherRuns(share.run);
  status->Enter(RunStatus::Phase::Decoding);
  {
    platform::ExtractionProgress window;
    first.ShowProgressIn(&window);
    window.Update(0, static_cast<int>(count));
    for (;;) {
      for (RunWorker& worker : workers) {
        worker.callback->ResetCounts();
        worker.sink->NewAttempt();
      }
      share.reached = 0;
      const HRESULT result = DecodePasses(passes, decoders);
      // After a failed or cut-off decode (a cancel or a stop ends the
      // engine's Extract with an error) the archive objects are not trusted
      // with the next request; the next one opens the file anew.
      bool errors = false, passwordAsked = false;
      for (const RunWorker& worker : workers) {
        errors = errors || worker.callback->errorCount() != 0;
        passwordAsked = passwordAsked || worker.callback->passwordAsked();
      }
      clean = result == engine::S_OK && !errors;
      // Entries that failed, or were cut off by a cancel, go.
      cache->DiscardIncomplete(key);
      if (first.cancelled()) break;
      // Items that failed as a wrong password makes them fail: the user is
      // asked again (with the retry wording) and the archive decoded again,
      // as a direct extraction does. Without that, the next run would take
      // the same wrong password, remembered, for good. The entries already
      // complete are not stored twice.
      if (!passwordAsked || !prompt.ShouldRetry()) break;
    }
    if (first.gaveWay()) status->Ended(RunStatus::Ending::GaveWay);
    else if (first.cancelled()) status->Ended(RunStatus::Ending::Cancelled);
    first.ShowProgressIn(nullptr);
  }
  // What the memory tier holds of the archive goes to the disk tier too, so
  // that the viewer opened again tomorrow does not decode it again: every
  // complete entry, also when the run was stopped (a host that ends right
  // after its last picture stops it while the engine winds up). The
  // module's unload waits for that a second at most.
  // The decode is over for the requests (one that waits for an item the run
  // could not keep decodes it at once), and for the other archives' runs.
  if (status->phase() != RunStatus::Phase::Ended) status->Ended(RunStatus::Ending::Finished);
  if (locks != nullptr) locks->ReleaseSlot();
  cache->KeepOnDisk(key, count, share.run, *stop, kUnloadGrace);
  prompt.EndItem();
  if (!clean) {
    lease.Discard();
    for (RunWorker& worker : workers)
      if (worker.lease) worker.lease.Discard();
  }
}

// The thread's exit action: wakes whoever still waits for the archive, lets
// the next extractor on the machine run, and gives back the module.
struct Extractor::Cleanup {
  SolidCache* cache;
  ArchiveKey key;
  std::shared_ptr<RunLocks> locks;
  std::shared_ptr<RunStatus> status;

  void operator()() const {
    if (status->phase() != RunStatus::Phase::Ended) status->Ended(RunStatus::Ending::Finished);
    try {
      ExclusiveHold hold(cache->lock());
      cache->registry().NotifyArchive(key);
    } catch (...) {
      // The waiters wake by their timeout and find the thread ended.
    }
    locks->Release();
    platform::ReleaseModuleReferenceAndExitThread();
  }
};

void RunExtractorThread(std::shared_ptr<Extractor> extractor) {
  if (void (*enter)() = gThreadEntry.load()) enter();
  SolidCache& cache = *extractor->cache;
  auto locks = std::make_shared<RunLocks>(RunLockName(cache), extractor->key);
  // The exit action is registered first, so that the module reference is
  // given back whatever happens below.
  boost::this_thread::at_thread_exit(
      Extractor::Cleanup{extractor->cache, extractor->key, locks, extractor->status});
  try {
    const RunStatus::Ending ending = locks->Take(cache, extractor->key, *extractor->status, *extractor->stop);
    if (ending == RunStatus::Ending::Finished) {
      extractor->locks = locks.get();
      extractor->Run();
    } else {
      extractor->status->Ended(ending);
    }
  } catch (...) {
    // Nothing leaves the thread; the run's incomplete entries go with the
    // next run, and the waiters are woken by the exit action.
  }
  // The engine's objects go now, before the exit action gives back the
  // module that keeps the engine's code loaded.
  extractor.reset();
}

void StopExtractors(SolidCache& cache) {
  std::vector<std::shared_ptr<boost::thread>> threads;
  {
    ExclusiveHold hold(cache.lock());
    threads = cache.registry().StopAll();
  }
  for (const auto& thread : threads) {
    if (thread->get_id() != boost::this_thread::get_id() && thread->joinable())
      thread->try_join_for(boost::chrono::seconds(10));
  }
  ExclusiveHold hold(cache.lock());
  cache.registry().JoinsEnded();
}

}  // namespace solid_cache
