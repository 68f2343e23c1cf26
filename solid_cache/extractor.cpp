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
#include "solid_cache/solid_cache.h"

namespace solid_cache {

namespace {

using ExclusiveHold = boost::unique_lock<boost::shared_mutex>;

std::atomic<void (*)()> gThreadEntry{nullptr};

// The items' sizes as the archive lists them (0 where it does not say), and
// the items that are no folder: a folder has no bytes and is never asked
// for, so it is not decoded into an entry.
struct ItemList {
  std::vector<std::uint64_t> sizes;
  std::vector<engine::UInt32> files;
};

ItemList ListItems(engine::IInArchive* archive, std::uint32_t count) {
  ItemList list;
  list.sizes.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    engine::PropValue value;
    bool isFolder = false;
    if (archive->GetProperty(i, engine::kpidIsDir, value.Receive()) == engine::S_OK &&
        engine::ReadBool(value, &isFolder) == engine::S_OK && isFolder)
      continue;
    list.files.push_back(i);
    if (archive->GetProperty(i, engine::kpidSize, value.Receive()) == engine::S_OK)
      list.sizes[i] = engine::ReadUnsigned(value).value_or(0);
  }
  return list;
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

bool EverythingCached(SolidCache& cache, const ArchiveKey& key, const std::vector<engine::UInt32>& items) {
  for (const engine::UInt32 i : items)
    if (!cache.IsCached(key, i)) return false;
  return true;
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
  ItemList items = ListItems(archive, count);
  // Another process may have decoded the archive into the shared disk tier
  // while this thread waited for the folder's lock.
  if (EverythingCached(*cache, key, items.files)) return;

  NoteItemEnds(items.sizes, *status);
  RunSink sink(*cache, key, count, *status, *stop, cache->Limits().lookahead);
  sink.StoreWholeItems(std::move(items.sizes));
  bool clean = false;
  engine::ComPtr<engine::CExtractCallbackImp> callback(new engine::CExtractCallbackImp(prompt));
  callback->Setup(nullptr, -1, &sink);
  // What runs that are gone left behind (a killed process, an interrupted
  // run) goes first: of this archive (with its lock held, no other run
  // writes it) and of any archive no run decodes now.
  cache->DiscardIncomplete(key);
  cache->DiscardOtherRuns(sink.run());
  status->Enter(RunStatus::Phase::Decoding);
  {
    platform::ExtractionProgress window;
    sink.ShowProgressIn(&window);
    window.Update(0, static_cast<int>(count));
    // As fast as the engine can: the first pictures are served by the
    // requests themselves while the run is busy with the whole.
    engine::SetDecodingThreads(archive, 0);
    for (;;) {
      callback->ResetCounts();
      sink.NewAttempt();
      const HRESULT result =
          archive->Extract(items.files.data(), static_cast<engine::UInt32>(items.files.size()), 0, callback.get());
      sink.FinishStores();
      // After a failed or cut-off decode the archive object is not trusted
      // with the next request; the next one opens the file anew.
      clean = result == engine::S_OK && callback->errorCount() == 0 && !sink.cancelled() && !sink.gaveWay();
      // Entries that failed, or were cut off by a cancel, go.
      cache->DiscardIncomplete(key);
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
  if (!clean) lease.Discard();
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
