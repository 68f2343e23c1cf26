#include "solid_cache/extractor.h"

#include <atomic>
#include <thread>
#include <vector>

#include <boost/chrono/duration.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/thread.hpp>

#include "engine/extract_callback.h"
#include "engine/password_prompt.h"
#include "platform/extraction_progress.h"
#include "platform/extractor_lock.h"
#include "platform/module_reference.h"
#include "platform/threads.h"
#include "solid_cache/run_sink.h"

namespace solid_cache {

namespace {

using ExclusiveHold = boost::unique_lock<boost::shared_mutex>;

std::atomic<void (*)()> gThreadEntry{nullptr};

// One decoding thread: the items of a solid block then come out as they are
// decoded, instead of nearly all at once at the end of the block, and a
// request waits for its own item rather than for the archive.
constexpr std::uint32_t kDecodingThreads = 1;

void SetDecodingThreads(engine::IInArchive* archive, std::uint32_t threads) {
  engine::ComPtr<engine::ISetProperties> properties;
  if (archive->QueryInterface(engine::IID_ISetProperties, reinterpret_cast<void**>(properties.Receive())) !=
          engine::S_OK ||
      !properties)
    return;
  static const wchar_t kName[] = L"mt";
  const wchar_t* names[] = {kName};
  engine::PROPVARIANT value{};
  value.vt = engine::VT_UI4;
  value.ulVal = threads;
  // A handler that takes no thread count decodes as it would anyway.
  properties->SetProperties(names, &value, 1);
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

  RunSink sink(cache, key, count, *status, *stop);
  engine::ComPtr<engine::CExtractCallbackImp> callback(new engine::CExtractCallbackImp(prompt));
  callback->Setup(nullptr, -1, &sink);
  // What runs that are gone left behind (a killed process, an interrupted
  // run) goes first: with the folder's lock held, no other run writes.
  cache.DiscardOtherRuns(sink.run());
  {
    platform::ExtractionProgress window;
    sink.ShowProgressIn(&window);
    window.Update(0, static_cast<int>(count));
    SetDecodingThreads(archive.get(), kDecodingThreads);
    for (;;) {
      callback->ResetCounts();
      sink.NewAttempt();
      archive->Extract(indices.data(), count, 0, callback.get());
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
    if (sink.cancelled()) status->Ended(RunStatus::Ending::Cancelled);
    sink.ShowProgressIn(nullptr);
  }
  prompt.EndItem();
}

// The thread's exit action: wakes whoever still waits for the archive, lets
// the next extractor on the machine run, and gives back the module.
struct Extractor::Cleanup {
  SolidCache* cache;
  ArchiveKey key;
  std::shared_ptr<platform::ExtractorLock> lock;
  std::shared_ptr<RunStatus> status;

  void operator()() const {
    if (status->phase() != RunStatus::Phase::Ended) status->Ended(RunStatus::Ending::Finished);
    try {
      ExclusiveHold hold(cache->lock());
      cache->registry().NotifyArchive(key);
    } catch (...) {
      // The waiters wake by their timeout and find the thread ended.
    }
    lock->Release();
    platform::ReleaseModuleReferenceAndExitThread();
  }
};

void RunExtractorThread(std::shared_ptr<Extractor> extractor) {
  if (void (*enter)() = gThreadEntry.load()) enter();
  SolidCache& cache = *extractor->context.cache;
  // The lock lives with the disk tier it guards; a cache without one keeps
  // to the user's own lock elsewhere.
  auto lock = std::make_shared<platform::ExtractorLock>(
      platform::ExtractorLockName(cache.diskUsable() ? cache.folder() : std::string()));
  // The exit action is registered first, so that the module reference is
  // given back whatever happens below.
  boost::this_thread::at_thread_exit(
      Extractor::Cleanup{extractor->context.cache, extractor->context.key, lock, extractor->status});
  try {
    switch (lock->Acquire(*extractor->stop)) {
      case platform::ExtractorLock::Result::Held:
        extractor->status->Decoding();
        extractor->Run();
        break;
      case platform::ExtractorLock::Result::Unavailable:
        // Without the lock another process may decode the same archive into
        // the same entries: nothing is decoded, the requests decode their
        // items themselves.
        extractor->status->Ended(RunStatus::Ending::NoLock);
        break;
      case platform::ExtractorLock::Result::Stopped:
        extractor->status->Ended(RunStatus::Ending::Cancelled);
        break;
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
bool DecideWait(SolidCache& cache, const ArchiveKey& key, std::uint32_t index, const RunStatus* status,
                bool running, WaitOutcome* outcome) {
  if (cache.IsCachedLocked(key, index)) {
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
  if (status->phase() == RunStatus::Phase::WaitingForLock && status->Still() > kLockWaitBound) {
    *outcome = WaitOutcome::NoLock;
    return true;
  }
  if (status->phase() == RunStatus::Phase::Decoding && status->Still() > kStallBound) {
    *outcome = WaitOutcome::Stalled;
    return true;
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
    registry.Start(key, extractor);
    std::this_thread::yield();
  }
  WaitOutcome outcome = WaitOutcome::RunEnded;
  while (!DecideWait(cache, key, index, status.get(), registry.IsRunning(key), &outcome)) {
    waiter->wait_for(hold, boost::chrono::milliseconds(500));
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
