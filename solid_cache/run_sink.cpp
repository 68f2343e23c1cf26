#include "solid_cache/run_sink.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/extraction_progress.h"
#include "solid_cache/solid_cache.h"

namespace solid_cache {

namespace {

// While the engine decodes ahead of its output (on its own threads, where
// items come out only when most of a block is done) its progress reports
// keep the window alive, and its Cancel heard, this often.
constexpr std::int64_t kWindowIntervalMs = 100;

// Items gathered whole are at most this big. The room ahead and the queue
// of items to store each hold at most an eighth of the memory tier's limit
// and at most 16 MB (shared by the run's sinks); all of it counts against
// the limit.
constexpr std::uint64_t kGatheredLimit = std::uint64_t{32} << 20;
constexpr std::uint64_t kOnTheWayBytes = std::uint64_t{16} << 20;
// Without a memory tier the items go to disk whole all the same, one write
// transaction and one file write each instead of one for every chunk the
// engine hands out (a few kilobytes; each costs milliseconds on Windows),
// with this much room ahead and on the way.
constexpr std::uint64_t kOnTheWayToDisk = std::uint64_t{4} << 20;
// A run that has decoded its look-ahead's count of items past the last one
// asked for waits for the next request in steps this long, and ends when
// none has come for the longest pause (or another archive's run needs its
// slot).
constexpr std::chrono::milliseconds kPauseStep{10};
constexpr std::chrono::milliseconds kLongestPause{120000};

// None when the index cannot answer: every item is then offered to the
// store, which keeps what is complete already as it is.
std::vector<bool> CachedAtStart(SolidCache& cache, const ArchiveKey& key, std::uint32_t count) {
  try {
    return cache.CachedItems(key, count);
  } catch (...) {
    return {};
  }
}

}  // namespace

RunSink::RunSink(SolidCache& cache, const ArchiveKey& key, std::uint32_t itemCount, RunStatus& status,
                 const std::atomic<bool>& stop, std::int32_t lookahead, RunShare& share)
    : cache_(cache),
      key_(key),
      itemCount_(itemCount),
      status_(status),
      stop_(stop),
      share_(share),
      lookahead_(lookahead),
      knownCached_(CachedAtStart(cache, key, itemCount)) {}

RunSink::~RunSink() {
  if (gathering_) DropGathered();
}

void RunSink::StoreWholeItems(std::vector<std::uint64_t> sizes) {
  const std::int32_t limitMb = cache_.Limits().memory;
  sizes_ = std::move(sizes);
  const std::uint64_t onTheWay =
      (limitMb <= 0 ? kOnTheWayToDisk : std::min(kOnTheWayBytes, (static_cast<std::uint64_t>(limitMb) << 20) / 8)) /
      std::max(1u, share_.sinks);
  onTheWay_ = onTheWay;
  roomAhead_ = std::make_unique<BuffersAhead>(sizes_, knownCached_, onTheWay, &cache_.heldOutside());
  storeBehind_ = std::make_unique<StoreBehind>(
      [this](StoreBehind::Batch& batch) {
        for (const auto& [index, bytes] : batch) cache_.heldOutside() -= static_cast<std::int64_t>(bytes.capacity());
        const std::vector<bool> kept = cache_.StoreWholeEntries(key_, batch, share_.run);
        for (std::size_t i = 0; i < batch.size(); ++i) {
          const std::uint32_t index = batch[i].first;
          if (kept[i]) {
            status_.Kept(index);
            continue;
          }
          // No tier took it: the requests that want it take it from the run
          // (its bytes are there when the store left them).
          std::vector<unsigned char>& bytes = batch[i].second;
          if (index < sizes_.size() && bytes.size() == sizes_[index]) {
            try {
              status_.handed().Hand(index, std::move(bytes), status_.maxAsked());
            } catch (...) {
              // No memory for it: the requests decode it themselves.
            }
          }
          status_.NotKept(index);
          cache_.NotifyWaiters(key_, index);
        }
      },
      onTheWay);
}

void RunSink::StartPass(const std::vector<std::uint32_t>& items) {
  if (share_.promptOutput) status_.Reaching(items);
  if (!storeBehind_) return;
  // Room for the pass's items alone, those cached already left out.
  std::vector<bool> skip(sizes_.size(), true);
  for (const std::uint32_t i : items)
    if (i < skip.size()) skip[i] = i < knownCached_.size() && knownCached_[i];
  roomAhead_.reset();  // its room waiting goes before the new one's is made
  roomAhead_ = std::make_unique<BuffersAhead>(sizes_, std::move(skip), onTheWay_, &cache_.heldOutside());
}

std::vector<unsigned char> RunSink::TakeGathered() {
  gathering_ = false;
  std::vector<unsigned char> bytes = std::move(gathered_);
  gathered_ = {};
  return bytes;
}

void RunSink::DropGathered() {
  cache_.heldOutside() -= static_cast<std::int64_t>(gathered_.capacity());
  TakeGathered();
}

void RunSink::FinishStores() {
  if (storeBehind_) storeBehind_->Drain();
}

bool RunSink::GathersWhole(std::uint32_t index) const {
  return storeBehind_ && index < sizes_.size() && sizes_[index] != 0 && sizes_[index] <= kGatheredLimit;
}

bool RunSink::StopGathering(std::uint32_t index) {
  std::vector<unsigned char> bytes = TakeGathered();
  cache_.heldOutside() -= static_cast<std::int64_t>(bytes.capacity());
  return bytes.empty() ||
         cache_.StoreChunk(key_, index, 0, bytes.data(), static_cast<std::uint32_t>(bytes.size()), share_.run);
}

void RunSink::NewAttempt() {
  givenUp_.clear();
  status_.ForgetNotKept();
}

// May throw (memory); callers inside the engine's callbacks catch it.
void RunSink::GiveUp(std::uint32_t index) {
  givenUp_.insert(index);
  status_.NotKept(index);
}

bool RunSink::Starting(std::uint32_t index) noexcept {
  current_ = index;
  stored_ = 0;
  wroteAny_ = false;
  // An item the engine never ended is not stored.
  if (gathering_) DropGathered();
  status_.Moved();
  ++share_.reached;
  ShowProgress();
  // Far enough past what was asked for: the rest is work nobody wants yet.
  if (lookahead_ >= 0 && !AwaitAsked(index)) return false;
  return Continue();
}

bool RunSink::AwaitAsked(std::uint32_t index) noexcept {
  while (static_cast<std::int64_t>(index) > status_.maxAsked() + lookahead_) {
    if (cancelled() || status_.askedToGiveWay() || status_.SinceAsked() >= kLongestPause) return false;
    // Paused, not stalled: the requests wait for it as for a run that moves.
    status_.Moved();
    if (RunStatus::Now() - shown_ >= kWindowIntervalMs) ShowProgress();
    std::this_thread::sleep_for(kPauseStep);
  }
  return true;
}

// The engine's progress counts as the run moving: it may decode far ahead of
// the items it hands out.
bool RunSink::Continue() noexcept {
  status_.Moved();
  if (RunStatus::Now() - shown_ >= kWindowIntervalMs) ShowProgress();
  return !cancelled() && !status_.askedToGiveWay();
}

bool RunSink::ShowProgressNow() noexcept {
  ShowProgress();
  return !cancelled();
}

void RunSink::ShowProgress() noexcept {
  if (window_ == nullptr) return;
  shown_ = RunStatus::Now();
  try {
    const std::uint32_t reached = std::min(share_.reached.load(), itemCount_);
    if (window_->Update(static_cast<int>(reached), static_cast<int>(itemCount_))) share_.cancelled.store(true);
  } catch (...) {
    // A window that cannot be drawn cancels nothing.
  }
}

bool RunSink::Wants(std::uint32_t index) noexcept {
  if (givenUp_.count(index) != 0) return false;
  // What was not cached when the run began is not now: no other run writes
  // the archive (its lock), and this one only what it is handed. The rest
  // is asked again, as it may have gone since.
  if (index >= knownCached_.size() || !knownCached_[index]) return true;
  try {
    // An entry already complete in a tier (another process's run, or an
    // earlier attempt of this one) is not stored again.
    return !cache_.IsCached(key_, index);
  } catch (...) {
    // The index cannot answer: the store tells whether it can keep it.
    return true;
  }
}

void RunSink::Write(std::uint32_t index, std::uint64_t offset, const void* data, std::uint32_t size) noexcept {
  status_.Moved();
  if (givenUp_.count(index) != 0) return;
  wroteAny_ = true;
  try {
    if (offset == 0 && index == current_ && GathersWhole(index)) {
      if (gathering_) DropGathered();
      gathered_ = roomAhead_->Take(index);
      gathered_.reserve(static_cast<std::size_t>(sizes_[index]));  // where no room was ready
      cache_.heldOutside() += static_cast<std::int64_t>(gathered_.capacity());
      gathering_ = true;
    }
    if (gathering_ && index == current_) {
      if (offset == gathered_.size() && offset + size <= sizes_[index]) {
        const auto* begin = static_cast<const unsigned char*>(data);
        gathered_.insert(gathered_.end(), begin, begin + size);
        stored_ = offset + size;
        return;
      }
      // Not what the listing said of the item: the cache takes it as it
      // takes any other, and refuses what does not fit.
      if (!StopGathering(index)) {
        GiveUp(index);
        return;
      }
    }
    if (!cache_.StoreChunk(key_, index, offset, data, size, share_.run)) GiveUp(index);
    else if (index == current_) stored_ = offset + size;
  } catch (...) {
    // Nothing kept of the entry from here; it is never completed.
    if (index == current_) stored_ = ~std::uint64_t{0};
  }
}

void RunSink::Ended(std::uint32_t index, bool ok) noexcept {
  status_.Moved();
  if (gathering_) {
    if (!ok || index != current_ || givenUp_.count(index) != 0) {
      DropGathered();
      return;
    }
    std::vector<unsigned char> bytes = TakeGathered();
    const auto held = static_cast<std::int64_t>(bytes.capacity());
    try {
      // Counted as cached from here: the store thread has it.
      if (index < knownCached_.size()) knownCached_[index] = true;
      storeBehind_->Push(index, std::move(bytes));
    } catch (...) {
      cache_.heldOutside() -= held;
      try {
        GiveUp(index);
      } catch (...) {
        // Without memory the waiters find the entry absent at the run's end.
      }
    }
    return;
  }
  // Not wanted (cached already), given up, or failed to decode: the entry
  // is not this run's to complete. A failed one goes with the run's
  // incomplete entries; the waiters learn of it at the run's end.
  if (!ok || index != current_ || givenUp_.count(index) != 0) return;
  try {
    if (!wroteAny_) {
      // An empty item has no chunk: its entry starts here, empty.
      if (cache_.IsCached(key_, index)) return;
      if (!cache_.StoreChunk(key_, index, 0, "", 0, share_.run)) {
        GiveUp(index);
        return;
      }
    }
    if (!cache_.EntryCompleted(key_, index, share_.run, stored_)) {
      GiveUp(index);
    } else {
      status_.Kept(index);
      if (index < knownCached_.size()) knownCached_[index] = true;
    }
  } catch (...) {
    try {
      GiveUp(index);
    } catch (...) {
      // Without memory the waiters find the entry absent at the run's end.
    }
  }
}

}  // namespace solid_cache
