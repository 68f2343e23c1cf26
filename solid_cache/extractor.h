// The background extractor: a thread that decodes every item of one solid
// archive, in index order, into the solid cache, and the request side that
// makes sure such a thread runs and waits for one entry.
//
// A run holds two locks of the cache folder (platform/extractor_lock.h)
// while it decodes: its archive's, so that two runs (of any processes) never
// decode one archive at once, and one of a few slots, so that the machine is
// not flooded with decodes. A request never waits for another archive's
// decode: when its run finds no free slot, the request decodes its item
// itself at once, and a run of this process that nobody waits for gives way
// to it. The first pictures of a run are served the same way: the run
// decodes on the engine's threads, whose items come late, while the
// requests decode early items themselves as long as that costs little
// (a twentieth of the archive in all).
//
// Lock order: the folder's locks before the cache lock. Nobody waits for a
// folder's lock while holding the cache lock, and the cache lock is never
// held while window messages are dispatched. No wait of a request is
// unbounded: a run that cannot start decoding, or stops moving, within its
// bound sends the request on to decode the item itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/codecs.h"
#include "engine/com.h"
#include "solid_cache/run_status.h"
#include "solid_cache/solid_cache.h"
#include "solid_cache/solid_context.h"

namespace solid_cache {

struct Extractor {
  // Declared so that the archive goes before the table whose module made it.
  engine::ComPtr<engine::CCodecs> codecs;
  engine::ComPtr<engine::IInArchive> archive;
  SolidContext context;
  std::string name;  // the archive file name as the host gave it
  // Set to stop the run at the next item (the module's unload).
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  // What the waiting requests see of the run.
  std::shared_ptr<RunStatus> status = std::make_shared<RunStatus>();

  // The thread's exit action (extractor.cpp).
  struct Cleanup;

  // The thread's work, with the folder's locks held: drops what runs that
  // are gone left incomplete, shows the progress, decodes every item that
  // is not cached yet (stopping early when it is asked to give way, or when
  // it has decoded the look-ahead's count of items past the last one asked
  // for), drops what this run left incomplete.
  void Run();
};

// Runs on the new thread: takes the folder's locks (a run that cannot have
// them decodes nothing), the extractor, then its end (waking the waiters,
// releasing the locks and the module reference). The extractor and its
// engine references are gone before the module reference is.
void RunExtractorThread(std::shared_ptr<Extractor> extractor);

// How long a request waits for a run of its archive in another process (the
// archive's lock held there), and for a decoding run that does not move,
// before it decodes the item itself.
inline constexpr std::chrono::milliseconds kLockWaitBound{3000};
inline constexpr std::chrono::milliseconds kStallBound{10000};

// What became of a request's wait.
enum class WaitOutcome {
  Cached,     // the entry is complete in a tier: read it
  RunEnded,   // the run ended without the entry (it failed to decode it, or
              // had passed it before the entry went)
  Cancelled,  // the user cancelled the run
  NotKept,    // the run decoded the entry but could not keep it
  NoLock,     // the folder's locks could not be had (in time)
  NoSlot,     // other archives' runs hold every slot: decode it at once
  Early,      // the run has not reached the entry, and decoding it costs
              // little: decode it at once
  Stalled,    // the run did not move within kStallBound
};

// The request side. Starts a thread for `extractor` when none runs for the
// archive, which then owns it (`extractor` is null afterwards); otherwise
// the caller keeps it, for instance to start its own run when the run it
// waited for had passed the entry already. Between waits of at most 500 ms
// the calling thread's window messages are dispatched.
WaitOutcome RequestAndWait(SolidContext& context, std::unique_ptr<Extractor>& extractor, std::uint32_t index);

// What an extractor thread does first: the module's thread attach (set at
// start-up; on Linux the loader tells the module of no thread, so its own
// threads enter it themselves). Null: nothing.
void SetExtractorThreadEntry(void (*enter)());

// Stops and joins the running extractors (at unload on Linux, where threads
// outlive the module's static objects otherwise).
void StopExtractors(SolidCache& cache);

}  // namespace solid_cache
