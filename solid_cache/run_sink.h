// Where one extractor run puts what the engine decodes: every chunk goes to
// the cache under the run's id, at its offset in the item. A run that
// decodes several blocks at once has a sink for each of its workers, all
// filing under its id (RunShare). An entry the
// cache refuses once (its start or a chunk is gone, or no tier could keep
// it) is given up for the rest of the attempt, never completed, and told
// to the waiting requests as not kept, so that they decode it themselves.
// How many items the run has reached shows in the progress window, at
// each item's start and while the engine decodes ahead of its output (every
// 100 ms); the window's Cancel (or the module's stop) ends the extraction
// of every worker; so does a request
// for the run to give way to another archive's. With a look-ahead of 0 or
// more, the run waits at an item that many past the last one asked for
// until a request asks for more (and goes on from there), or for two
// minutes, after which it ends.
//
// Called one call at a time: by its worker's thread (the set-up, NewAttempt,
// FinishStores), and inside the engine's Extract by whichever of the
// engine's threads hands out its output (the DecodedItemSink methods). What it
// shares with others: the run's status with the requests, the gathered items
// with its two threads (BuffersAhead, StoreBehind).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "engine/decoded_item_sink.h"
#include "solid_cache/buffers_ahead.h"
#include "solid_cache/cache_keys.h"
#include "solid_cache/run_status.h"
#include "solid_cache/store_behind.h"

namespace platform {
class ExtractionProgress;
}

namespace solid_cache {

class SolidCache;

// What the sinks of one run share: the run's id, under which each files its
// entries, the window's Cancel, how many items the run has reached, and how
// many sinks share the room ahead of the output.
struct RunShare {
  const RunId run = NewRunId();
  std::atomic<bool> cancelled{false};
  std::atomic<std::uint32_t> reached{0};
  std::uint32_t sinks = 1;
  // The engine hands out each item as it decodes it (one thread a block):
  // a request never decodes on its own an item of a block being decoded.
  bool promptOutput = false;
};

class RunSink final : public engine::DecodedItemSink {
 public:
  // `lookahead` below 0: the whole archive.
  RunSink(SolidCache& cache, const ArchiveKey& key, std::uint32_t itemCount, RunStatus& status,
          const std::atomic<bool>& stop, std::int32_t lookahead, RunShare& share);
  // Stores what was handed over; an item still being gathered is dropped.
  ~RunSink();

  RunId run() const { return share_.run; }
  // The progress window from now on (null: none).
  void ShowProgressIn(platform::ExtractionProgress* window) { window_ = window; }
  // The window told how far the run is, outside any extraction of this
  // sink's (while other workers decode); false once cancelled.
  bool ShowProgressNow() noexcept;
  // Whether the user cancelled in the progress window, or the module stops.
  bool cancelled() const { return share_.cancelled.load() || stop_.load(); }
  // Whether the run stopped to give way to another archive's.
  bool gaveWay() const { return status_.askedToGiveWay(); }
  // From now on an item of at most 32 MB (`sizes[i]`: its size as listed)
  // is gathered in the run's own memory, in room made ahead of it
  // (BuffersAhead; its share of the run's room when several sinks decode at
  // once), and handed whole to a thread that stores it (StoreBehind): the
  // engine's output thread only copies. Without a memory tier the item
  // goes to the disk tier whole, in one write.
  // Other items, and one that comes out longer than listed, go to the cache
  // chunk by chunk as they come.
  void StoreWholeItems(std::vector<std::uint64_t> sizes);
  // Before each extraction of the run: the items it asks for (sorted), for
  // which alone room is made ahead.
  void StartPass(const std::vector<std::uint32_t>& items);
  // Waits until every item handed over is stored (after each extraction).
  void FinishStores();
  // Before each attempt of the extraction: what the last one gave up is
  // stored again from its start (the run's end of that attempt dropped it).
  void NewAttempt();

  bool Starting(std::uint32_t index) noexcept override;
  bool Continue() noexcept override;
  bool Wants(std::uint32_t index) noexcept override;
  void Write(std::uint32_t index, std::uint64_t offset, const void* data, std::uint32_t size) noexcept override;
  void Ended(std::uint32_t index, bool ok) noexcept override;

 private:
  void GiveUp(std::uint32_t index);
  // Waits until item `index` is within the look-ahead of what was asked;
  // false when the run is to end instead.
  bool AwaitAsked(std::uint32_t index) noexcept;
  // Whether item `index` is gathered whole (see StoreWholeItems).
  bool GathersWhole(std::uint32_t index) const;
  // Hands the item's chunks to the cache one by one from here, starting
  // with what was gathered of it; false when the cache refused them.
  bool StopGathering(std::uint32_t index);
  // The current item's gathered bytes, still counted as held outside the
  // memory tier; and the same dropped, no longer counted.
  std::vector<unsigned char> TakeGathered();
  void DropGathered();
  void ShowProgress() noexcept;

  SolidCache& cache_;
  const ArchiveKey key_;
  const std::uint32_t itemCount_;
  RunStatus& status_;
  const std::atomic<bool>& stop_;
  RunShare& share_;
  const std::int32_t lookahead_;
  platform::ExtractionProgress* window_ = nullptr;
  std::atomic<std::int64_t> shown_{0};  // when the window was last told
  std::set<std::uint32_t> givenUp_;
  // The items complete in a tier when the run began, and those it completed.
  std::vector<bool> knownCached_;
  // The item being decoded: how many of its bytes were stored.
  std::atomic<std::uint32_t> current_{0};
  std::uint64_t stored_ = 0;
  bool wroteAny_ = false;
  // Items gathered whole: their listed sizes, the room ahead, the bytes of
  // the current item while `gathering_`, and the thread that stores them
  // (last: its thread uses the members above, and goes first).
  std::vector<std::uint64_t> sizes_;
  std::uint64_t onTheWay_ = 0;
  std::unique_ptr<BuffersAhead> roomAhead_;
  bool gathering_ = false;
  std::vector<unsigned char> gathered_;
  std::unique_ptr<StoreBehind> storeBehind_;
};

}  // namespace solid_cache
