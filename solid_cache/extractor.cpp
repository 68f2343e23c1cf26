#include "solid_cache/extractor.h"

#include <atomic>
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
#include "solid_cache/run_locks.h"
#include "solid_cache/run_sink.h"

namespace solid_cache {

namespace {

using ExclusiveHold = boost::unique_lock<boost::shared_mutex>;

std::atomic<void (*)()> gThreadEntry{nullptr};

// The items' sizes as the archive lists them (0 where it does not say).
std::vector<std::uint64_t> ItemSizes(engine::IInArchive* archive, std::uint32_t count) {
  std::vector<std::uint64_t> sizes(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    engine::PropValue size;
    if (archive->GetProperty(i, engine::kpidSize, size.Receive()) == engine::S_OK)
      sizes[i] = engine::ReadUnsigned(size).value_or(0);
  }
  return sizes;
}

// The sizes of the items as ends in the archive's decoded bytes, and the
// bytes the requests may decode themselves while the run has not reached
// their items: a twentieth of the archive, so that the first pictures come
// at once and the run is not slowed by much.
void NoteItemEnds(const std::vector<std::uint64_t>& sizes, RunStatus& status) {
  std::vector<std::uint64_t> ends(sizes.size());
  std::uint64_t end = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) ends[i] = end += sizes[i];
  status.SetItemEnds(std::move(ends), end / 20);
}

bool EverythingCached(SolidCache& cache, const ArchiveKey& key, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i)
    if (!cache.IsCached(key, i)) return false;
  return true;
}

}  // namespace

void SetExtractorThreadEntry(void (*enter)()) { gThreadEntry.store(enter); }

void Extractor::Run() {
  SolidCache& cache = *context.cache;
  const ArchiveKey& key = context.key;
  engine::PasswordPrompt& prompt = engine::PasswordPrompt::Instance();

  engine::UInt32 count = 0;
  if (archive->GetNumberOfItems(&count) != engine::S_OK) return;
  if (!prompt.IsPasswordConfirmed()) prompt.ForgetPassword();
  context.itemCount = count;
  // Another process may have decoded the archive into the shared disk tier
  // while this thread waited for the folder's lock.
  if (EverythingCached(cache, key, count)) return;
  std::vector<engine::UInt32> indices(count);
  for (engine::UInt32 i = 0; i < count; ++i) indices[i] = i;

  std::vector<std::uint64_t> sizes = ItemSizes(archive.get(), count);
  NoteItemEnds(sizes, *status);
  RunSink sink(cache, key, count, *status, *stop, cache.Limits().lookahead);
  sink.StoreWholeItems(std::move(sizes));
  engine::ComPtr<engine::CExtractCallbackImp> callback(new engine::CExtractCallbackImp(prompt));
  callback->Setup(nullptr, -1, &sink);
  // What runs that are gone left behind (a killed process, an interrupted
  // run) goes first: of this archive (with its lock held, no other run
  // writes it) and of any archive no run decodes now.
  cache.DiscardIncomplete(key);
  cache.DiscardOtherRuns(sink.run());
  status->Enter(RunStatus::Phase::Decoding);
  {
    platform::ExtractionProgress window;
    sink.ShowProgressIn(&window);
    window.Update(0, static_cast<int>(count));
    // As fast as the engine can: the first pictures are served by the
    // requests themselves while the run is busy with the whole.
    engine::SetDecodingThreads(archive.get(), 0);
    for (;;) {
      callback->ResetCounts();
      sink.NewAttempt();
      archive->Extract(indices.data(), count, 0, callback.get());
      sink.FinishStores();
      // Entries that failed, or were cut off by a cancel, go.
      cache.DiscardIncomplete(key);
      if (sink.cancelled()) break;
      // Items that failed as a wrong password makes them fail: the user is
      // asked again (with the retry wording) and the archive decoded again,
      // as a direct extraction does. Without that, the next run would take
      // the same wrong password, remembered, for good. The entries already
      // complete are not stored twice.
      if (!callback->passwordAsked() || !prompt.ShouldRetry()) break;
    }
    if (sink.gaveWay()) status->Ended(RunStatus::Ending::GaveWay);
    else if (sink.cancelled()) status->Ended(RunStatus::Ending::Cancelled);
    sink.ShowProgressIn(nullptr);
  }
  prompt.EndItem();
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
  SolidCache& cache = *extractor->context.cache;
  auto locks = std::make_shared<RunLocks>(RunLockName(cache), extractor->context.key);
  // The exit action is registered first, so that the module reference is
  // given back whatever happens below.
  boost::this_thread::at_thread_exit(
      Extractor::Cleanup{extractor->context.cache, extractor->context.key, locks, extractor->status});
  try {
    const RunStatus::Ending ending = locks->Take(cache, extractor->context.key, *extractor->status, *extractor->stop);
    if (ending == RunStatus::Ending::Finished) {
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

namespace {

// What the request does next, once the run's state is known; nothing while
// it should go on waiting.
bool DecideWait(SolidCache& cache, const ArchiveKey& key, std::uint32_t index, RunStatus* status, bool running,
                WaitOutcome* outcome) {
  if (cache.IsCachedLocked(key, index)) {
    // Another process's run of the archive is delivering: worth waiting for.
    if (status != nullptr && status->phase() == RunStatus::Phase::WaitingForArchive) status->Moved();
    *outcome = WaitOutcome::Cached;
    return true;
  }
  if (status != nullptr && status->WasNotKept(index)) {
    *outcome = WaitOutcome::NotKept;
    return true;
  }
  if (!running || status == nullptr || status->phase() == RunStatus::Phase::Ended) {
    *outcome = WaitOutcome::RunEnded;
    if (status != nullptr && status->phase() == RunStatus::Phase::Ended) {
      if (status->ending() == RunStatus::Ending::Cancelled) *outcome = WaitOutcome::Cancelled;
      if (status->ending() == RunStatus::Ending::NoLock) *outcome = WaitOutcome::NoLock;
    }
    return true;
  }
  switch (status->phase()) {
    case RunStatus::Phase::Starting: return false;
    case RunStatus::Phase::WaitingForSlot:
      // Another archive's decode: never waited for.
      *outcome = WaitOutcome::NoSlot;
      return true;
    case RunStatus::Phase::WaitingForArchive:
      // Another process decodes this archive: its items come through the
      // disk tier. Waited for as long as they keep coming; one that has
      // delivered nothing for the bound is not waited for again.
      if (status->Still() <= kLockWaitBound) return false;
      *outcome = WaitOutcome::NoLock;
      return true;
    case RunStatus::Phase::Decoding:
      if (status->SpendOnDirect(index)) {
        *outcome = WaitOutcome::Early;
        return true;
      }
      if (status->Still() <= kStallBound) return false;
      *outcome = WaitOutcome::Stalled;
      return true;
    case RunStatus::Phase::Ended: break;
  }
  return false;
}

}  // namespace

WaitOutcome RequestAndWait(SolidContext& context, std::unique_ptr<Extractor>& extractor, std::uint32_t index) {
  SolidCache& cache = *context.cache;
  ExtractorRegistry& registry = cache.registry();
  const ArchiveKey& key = context.key;
  ExclusiveHold hold(cache.lock());
  if (cache.IsCachedLocked(key, index)) return WaitOutcome::Cached;
  std::shared_ptr<ExtractorRegistry::Waiter> waiter = registry.GetOrCreateWaiter(EntryKey{key, index});
  std::shared_ptr<RunStatus> status = registry.StatusOf(key);
  if (status == nullptr && extractor != nullptr) {
    status = extractor->status;
    // Told before the run starts, so that its look-ahead counts from here.
    status->Asked(index);
    registry.Start(key, extractor);
    std::this_thread::yield();
  } else if (status != nullptr) {
    status->Asked(index);
  }
  WaitOutcome outcome = WaitOutcome::RunEnded;
  while (!DecideWait(cache, key, index, status.get(), registry.IsRunning(key), &outcome)) {
    // A run that is still taking its locks or preparing says soon whether
    // it decodes; one that decodes wakes the waiters of each entry it
    // completes.
    const bool soon = status != nullptr && status->phase() == RunStatus::Phase::Starting;
    waiter->wait_for(hold, boost::chrono::milliseconds(soon ? 5 : 500));
    // The host's windows stay alive, and may call the module again.
    hold.unlock();
    std::this_thread::yield();
    platform::DispatchThreadMessages();
    hold.lock();
    // A waiter woken is taken out of the table: a new one for the next wait.
    waiter = registry.GetOrCreateWaiter(EntryKey{key, index});
  }
  return outcome;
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
}

}  // namespace solid_cache
