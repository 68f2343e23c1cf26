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

// What the progress callback of the extraction sees.
struct ProgressLink {
  platform::ExtractionProgress* window = nullptr;
  const std::atomic<bool>* stop = nullptr;
  bool cancelled = false;  // by the user, in the progress window
};

int ReportProgress(int number, int denominator, std::intptr_t data) {
  auto* link = reinterpret_cast<ProgressLink*>(data);
  if (link->window != nullptr && link->window->Update(number, denominator)) link->cancelled = true;
  return link->cancelled || link->stop->load() ? 1 : 0;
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
  ProgressLink link;
  link.stop = stop.get();
  engine::ComPtr<engine::CExtractCallbackImp> callback(new engine::CExtractCallbackImp(prompt));
  callback->Setup(nullptr, -1, &context, &ReportProgress, reinterpret_cast<std::intptr_t>(&link));

  engine::UInt32 count = 0;
  if (archive->GetNumberOfItems(&count) != engine::S_OK) return;
  if (!prompt.IsPasswordConfirmed()) prompt.ForgetPassword();
  context.itemCount = count;
  // Another process may have decoded the archive into the shared disk tier
  // while this thread waited for the machine-wide lock.
  if (EverythingCached(cache, key, count)) return;
  std::vector<engine::UInt32> indices(count);
  for (engine::UInt32 i = 0; i < count; ++i) indices[i] = i;

  // What an interrupted earlier run left behind goes first.
  cache.DiscardIncomplete(key);
  {
    platform::ExtractionProgress window;
    link.window = &window;
    window.Update(0, static_cast<int>(count));
    SetDecodingThreads(archive.get(), kDecodingThreads);
    for (;;) {
      callback->ResetCounts();
      archive->Extract(indices.data(), count, 0, callback.get());
      // Entries that failed, or were cut off by a cancel, go.
      cache.DiscardIncomplete(key);
      if (link.cancelled || stop->load()) break;
      // Items that failed as a wrong password makes them fail: the user is
      // asked again (with the retry wording) and the archive decoded again,
      // as a direct extraction does. Without that, the next run would take
      // the same wrong password, remembered, for good. The entries already
      // complete are not stored twice.
      if (!callback->passwordAsked() || !prompt.ShouldRetry()) break;
    }
    if (link.cancelled || stop->load()) cache.NoteCancelledRun();
    link.window = nullptr;
  }
  prompt.EndItem();
}

// The thread's exit action: wakes whoever still waits for the archive, lets
// the next extractor on the machine run, and gives back the module.
struct Extractor::Cleanup {
  SolidCache* cache;
  ArchiveKey key;
  std::shared_ptr<platform::ExtractorLock> lock;

  void operator()() const {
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
  auto lock = std::make_shared<platform::ExtractorLock>();
  // The exit action is registered first, so that the module reference is
  // given back whatever happens below.
  boost::this_thread::at_thread_exit(Extractor::Cleanup{extractor->context.cache, extractor->context.key, lock});
  try {
    if (lock->Acquire(*extractor->stop) != platform::ExtractorLock::Result::Stopped) extractor->Run();
  } catch (...) {
    // Nothing leaves the thread; the run's incomplete entries go with the
    // next run, and the waiters are woken by the exit action.
  }
  // The engine's objects go now, before the exit action gives back the
  // module that keeps the engine's code loaded.
  extractor.reset();
}

void RequestAndWait(SolidContext& context, std::unique_ptr<Extractor>& extractor, std::uint32_t index) {
  SolidCache& cache = *context.cache;
  ExtractorRegistry& registry = cache.registry();
  const ArchiveKey& key = context.key;
  {
    ExclusiveHold hold(cache.lock());
    if (!cache.IsCachedLocked(key, index)) {
      std::shared_ptr<ExtractorRegistry::Waiter> waiter = registry.GetOrCreateWaiter(EntryKey{key, index});
      if (!registry.IsRunning(key)) {
        registry.Start(key, extractor);
        std::this_thread::yield();
      }
      for (;;) {
        if (cache.IsCachedLocked(key, index)) break;
        if (!registry.IsRunning(key)) break;
        const bool woken = waiter->wait_for(hold, boost::chrono::milliseconds(500)) == boost::cv_status::no_timeout;
        // The host's windows stay alive, and may call the module again.
        hold.unlock();
        std::this_thread::yield();
        platform::DispatchThreadMessages();
        hold.lock();
        if (woken) break;
      }
    }
  }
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
