// The background extractor: a thread that decodes every item of one solid
// archive into the solid cache, block by block from the block of the item
// asked for to the end and then the blocks before it (solid_cache/run_plan.h),
// a few independent blocks at once (solid_cache/pass_workers.h). The
// requests' side (who starts a run, how long a request waits for it) is in
// serve.cpp.
//
// A run holds two locks of the cache folder (platform/extractor_lock.h)
// while it decodes: its archive's, so that two runs (of any processes) never
// decode one archive at once, and one of a few slots, so that the machine is
// not flooded with decodes. A run of one block decodes on the engine's
// threads, whose items come late, while the requests decode early items
// themselves as long as that costs little (a twentieth of the archive in
// all); a run of several blocks decodes each on one thread, handing out
// every item at once, and the requests decode on their own only items of
// blocks no worker has begun.
//
// A run borrows an archive of its own (SolidCache::Borrow) once it has its
// locks, and decodes only when that archive is the file the request that
// started it opened: what it stores is filed under that request's key.
//
// Lock order: the folder's locks before the cache lock. Nobody waits for a
// folder's lock while holding the cache lock, and the cache lock is never
// held while window messages are dispatched.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "solid_cache/cache_keys.h"
#include "solid_cache/run_locks.h"
#include "solid_cache/run_status.h"

namespace solid_cache {

class SolidCache;

struct Extractor {
  SolidCache* cache = nullptr;
  std::string hostPath;  // the archive's path as the host gave it: the cache's name for it
  std::u16string path;   // the same in UTF-16, to open it
  // The archive as the request that started the run opened it. Every chunk
  // is filed under this key, not under one made from the path later: a file
  // rewritten while it is decoded must not have the old bytes filed under
  // the new version.
  ArchiveKey key;
  // Set to stop the run at the next item (the module's unload).
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  // What the waiting requests see of the run.
  std::shared_ptr<RunStatus> status = std::make_shared<RunStatus>();
  // The folder's locks the run holds (set by its thread before Run).
  RunLocks* locks = nullptr;

  // The thread's exit action (extractor.cpp).
  struct Cleanup;

  // The thread's work, with the folder's locks held: borrows the archive
  // (and one more for each further worker), drops what runs that are gone
  // left incomplete, shows the progress, decodes every block with an item
  // (folders aside) not cached yet, the asked item's first (stopping
  // early when it is asked to give way, or when it has decoded the
  // look-ahead's count of items past the last one asked for), drops what
  // this run left incomplete.
  void Run();
};

// Runs on the new thread: takes the folder's locks (a run that cannot have
// them decodes nothing), the extractor, then its end (waking the waiters,
// releasing the locks and the module reference). The extractor and its
// engine references are gone before the module reference is.
void RunExtractorThread(std::shared_ptr<Extractor> extractor);

// What an extractor thread does first: the module's thread attach (set at
// start-up; on Linux the loader tells the module of no thread, so its own
// threads enter it themselves). Null: nothing.
void SetExtractorThreadEntry(void (*enter)());

// Stops and joins the running extractors (at unload on Linux, where threads
// outlive the module's static objects otherwise).
void StopExtractors(SolidCache& cache);

}  // namespace solid_cache
