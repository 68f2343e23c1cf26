#include "solid_cache/solid_cache.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/thread/locks.hpp>

#include "config/cache_folder.h"
#include "platform/crc32.h"
#include "solid_cache/run_status.h"
#include "solid_cache/sqlite_db.h"

namespace solid_cache {

namespace {

using SharedHold = boost::shared_lock<boost::shared_mutex>;
using ExclusiveHold = boost::unique_lock<boost::shared_mutex>;

constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;

// A question asked of the tiers (taking its own hold); when the index is
// found damaged on the way, it is made afresh (`repair`, with no hold) and
// the question asked once more, of the new index.
template <class Question, class Repair>
auto AskedAgainAfterRepair(Question question, Repair repair) -> decltype(question()) {
  try {
    return question();
  } catch (const std::exception& error) {
    if (!repair(error)) throw;
  }
  return question();
}

// Bytes written into a caller's buffer of known size.
class BufferSink final : public ByteSink {
 public:
  explicit BufferSink(void* buffer) : buffer_(static_cast<unsigned char*>(buffer)) {}
  bool Write(const void* data, std::uint32_t size) override {
    if (size != 0) std::copy_n(static_cast<const unsigned char*>(data), size, buffer_);
    return true;
  }

 private:
  unsigned char* buffer_;
};

// Bytes written to an open file as one block.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(std::FILE* file) : file_(file) {}
  bool Write(const void* data, std::uint32_t size) override {
    return size == 0 || std::fwrite(data, 1, size, file_) == size;
  }

 private:
  std::FILE* file_;
};

}  // namespace

SolidCache::SolidCache(engine::KeptArchives& archives, engine::PasswordPrompt& prompt)
    : archives_(archives), prompt_(prompt) {}

void SolidCache::SetLimits(const config::CacheLimits& limits) {
  lookahead_.store(limits.lookahead);
  memory_.limit.store(limits.memory);
  memory_.purgeAmount.store(limits.purgeMemory);
  disk_.limit.store(limits.disk);
  disk_.purgeAmount.store(limits.purgeDisk);
}

config::CacheLimits SolidCache::Limits() const {
  config::CacheLimits limits;
  limits.lookahead = lookahead_.load();
  limits.memory = memory_.limit.load();
  limits.purgeMemory = memory_.purgeAmount.load();
  limits.disk = disk_.limit.load();
  limits.purgeDisk = disk_.purgeAmount.load();
  return limits;
}

std::string SolidCache::folder() const {
  std::lock_guard<std::mutex> guard(folderLock_);
  return folderAtFirstUse_ ? *folderAtFirstUse_ : folder_;
}

std::string SolidCache::folderInUse() const {
  std::lock_guard<std::mutex> guard(folderLock_);
  return folder_;
}

void SolidCache::SetFolderAtFirstUse(const std::string& folder) {
  const std::string wanted = config::FolderWithSeparator(folder);
  std::lock_guard<std::mutex> guard(folderLock_);
  if (folder_ == wanted && folderUsable_) {
    folderAtFirstUse_.reset();
  } else {
    folderAtFirstUse_ = wanted;
  }
}

void SolidCache::OpenFolderSetForFirstUse() {
  std::string wanted;
  {
    std::lock_guard<std::mutex> guard(folderLock_);
    if (!folderAtFirstUse_ || std::chrono::steady_clock::now() < folderRetryAt_) return;
    wanted = *folderAtFirstUse_;
  }
  try {
    SetFolderNow(wanted);
  } catch (const std::exception&) {
    // No index can be had there: the disk tier stays unusable, as after a
    // load that named such a folder.
  }
}

void SolidCache::SetFolder(const std::string& folder) {
  // One waiting for the first use is the one in use by now: the cache moves
  // from there.
  OpenFolderSetForFirstUse();
  SetFolderNow(config::FolderWithSeparator(folder));
}

void SolidCache::SetFolderNow(const std::string& wanted) {
  {
    // A folder whose database could not be had is tried again.
    std::lock_guard<std::mutex> guard(folderLock_);
    if (folder_ == wanted && folderUsable_) {
      if (folderAtFirstUse_ == wanted) folderAtFirstUse_.reset();
      return;
    }
  }
  ExclusiveHold hold(lock_);
  struct Publish {
    SolidCache& cache;
    const std::string& wanted;
    ~Publish() {
      std::lock_guard<std::mutex> guard(cache.folderLock_);
      cache.folder_ = cache.disk_.folder();
      cache.folderUsable_ = cache.disk_.usable();
      if (cache.folderAtFirstUse_ != wanted) return;
      if (cache.folderUsable_) {
        cache.folderAtFirstUse_.reset();
        cache.folderRetryPause_ = kFirstFolderRetry;
      } else {
        cache.folderRetryAt_ = std::chrono::steady_clock::now() + cache.folderRetryPause_;
        cache.folderRetryPause_ = std::min(2 * cache.folderRetryPause_, kLongestFolderRetry);
      }
    }
  } publish{*this, wanted};
  disk_.SetFolder(wanted);
}

bool SolidCache::diskUsable() {
  std::lock_guard<std::mutex> guard(folderLock_);
  return folderUsable_;
}

bool SolidCache::IsCachedLocked(const ArchiveKey& key, std::uint32_t index) {
  return memory_.IsComplete(key, index) || onTheWay_.Find(EntryKey{key, index}) != nullptr ||
         disk_.IsComplete(key, index);
}

bool SolidCache::IsCached(const ArchiveKey& key, std::uint32_t index) {
  if (!key.valid) return false;
  const auto repair = [this](const std::exception& error) { return RecoverIfDamaged(error); };
  return AskedAgainAfterRepair(
      [&] {
        SharedHold hold(lock_);
        return IsCachedLocked(key, index);
      },
      repair);
}

std::vector<bool> SolidCache::CachedItems(const ArchiveKey& key, std::uint32_t count) {
  if (!key.valid) return std::vector<bool>(count, false);
  const auto repair = [this](const std::exception& error) { return RecoverIfDamaged(error); };
  return AskedAgainAfterRepair(
      [&] {
        std::vector<bool> cached(count, false);
        SharedHold hold(lock_);
        memory_.NoteComplete(key, cached);
        onTheWay_.NoteVisible(key, cached);
        for (const std::uint32_t index : disk_.CompleteIndices(key))
          if (index < count) cached[index] = true;
        return cached;
      },
      repair);
}

bool SolidCache::CachedSize(const ArchiveKey& key, std::uint32_t index, std::uint32_t* size) {
  if (!key.valid) return false;
  const auto repair = [this](const std::exception& error) { return RecoverIfDamaged(error); };
  return AskedAgainAfterRepair(
      [&] {
        SharedHold hold(lock_);
        if (const EntriesOnTheWay::Entry* leaving = onTheWay_.Find(EntryKey{key, index})) {
          *size = static_cast<std::uint32_t>(leaving->bytes.size());
          return true;
        }
        return memory_.CompleteSize(key, index, size) || disk_.CompleteSize(key, index, size);
      },
      repair);
}

// A failed statement writes nothing to the sink: the read is whole when it
// is asked again.
SolidCache::ReadResult SolidCache::Read(const ArchiveKey& key, std::uint32_t index, std::uint32_t size,
                                        const std::optional<std::uint32_t>& crc, ByteSink& sink) {
  if (!key.valid) return ReadResult::Absent;
  const auto repair = [this](const std::exception& error) { return RecoverIfDamaged(error); };
  return AskedAgainAfterRepair([&] { return ReadTiers(key, index, size, crc, sink); }, repair);
}

SolidCache::ReadResult SolidCache::ReadTiers(const ArchiveKey& key, std::uint32_t index, std::uint32_t size,
                                             const std::optional<std::uint32_t>& crc, ByteSink& sink) {
  SolidCacheDisk::FoundEntry found;
  for (int attempt = 0;; ++attempt) {
    SolidCacheDisk::ReadResult disk = SolidCacheDisk::ReadResult::Absent;
    bool memoryDisagrees = false;
    bool leavingDisagrees = false;
    {
      SharedHold hold(lock_);
      if (const CachedEntry* entry = memory_.FindComplete(key, index)) {
        if (crc && entry->crc != *crc) {
          memoryDisagrees = true;
        } else {
          return memory_.CopyOut(memory_.GetFileCache(key), index, size, sink) ? ReadResult::Served
                                                                                 : ReadResult::SinkFailed;
        }
      } else if (const EntriesOnTheWay::Entry* leaving = onTheWay_.Find(EntryKey{key, index})) {
        if (crc && leaving->crc != *crc) {
          leavingDisagrees = true;
        } else {
          const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(leaving->bytes.size(), size));
          return sink.Write(leaving->bytes.data(), count) ? ReadResult::Served : ReadResult::SinkFailed;
        }
      } else {
        disk = disk_.Read(key, index, size, crc, sink, &found);
        switch (disk) {
          case SolidCacheDisk::ReadResult::Served: return ReadResult::Served;
          case SolidCacheDisk::ReadResult::Absent: return ReadResult::Absent;
          case SolidCacheDisk::ReadResult::SinkFailed: return ReadResult::SinkFailed;
          case SolidCacheDisk::ReadResult::Damaged:
          case SolidCacheDisk::ReadResult::Mismatch:
          case SolidCacheDisk::ReadResult::IndexReplaced: break;
        }
      }
    }
    ExclusiveHold hold(lock_);
    if (disk == SolidCacheDisk::ReadResult::IndexReplaced) {
      // Another program took the index away under its name: the folder's
      // present one is opened, and asked once more.
      disk_.ReopenIfReplaced();
      if (attempt == 0) continue;
      return ReadResult::Absent;
    }
    if (memoryDisagrees) {
      memory_.Remove(key, index);
      return ReadResult::Mismatch;
    }
    if (leavingDisagrees) {
      onTheWay_.Hide(EntryKey{key, index});
      return ReadResult::Mismatch;
    }
    // The file of a complete row is missing, cut short or not the item's:
    // the entry is not served, and its row goes (if it is still the one
    // found) so that the next run decodes it again.
    disk_.RemoveFoundEntry(found);
    return disk == SolidCacheDisk::ReadResult::Mismatch ? ReadResult::Mismatch : ReadResult::Absent;
  }
}

bool SolidCache::ReadToMemory(const ArchiveKey& key, std::uint32_t index, void* buffer, std::uint32_t size) {
  BufferSink sink(buffer);
  return Read(key, index, size, std::nullopt, sink) == ReadResult::Served;
}

bool SolidCache::ReadToFile(const ArchiveKey& key, std::uint32_t index, std::uint32_t size, std::FILE* file) {
  FileSink sink(file);
  return Read(key, index, size, std::nullopt, sink) == ReadResult::Served;
}

bool SolidCache::StoreChunk(const ArchiveKey& key, std::uint32_t index, std::uint64_t offset, const void* data,
                            std::uint32_t size, RunId run) {
  if (!key.valid) return false;
  std::vector<Leaving> leaving;
  bool kept = false;
  try {
    bool onDisk = false;
    {
      SharedHold hold(lock_);
      // An entry that has once been spilled, or was started while the
      // memory tier was off, stays on disk until it is complete. A first
      // chunk has no start anywhere (what the run's archive had in
      // progress went before the run began): it goes to memory without a
      // question to the index.
      onDisk = memory_.limit.load() <= 0 ||
               (offset != 0 && !memory_.IsPresent(key, index) && disk_.HasEntryRow(key, index));
    }
    ExclusiveHold hold(lock_);
    if (onDisk) return disk_.AppendChunk(key, index, offset, data, size, run);
    kept = StoreInMemoryLocked(key, index, offset, data, size, run, &leaving);
  } catch (const std::exception& error) {
    // Out of memory, or the disk tier failed in the middle: what was kept
    // of the entry cannot be trusted to be whole. It is dropped by the
    // run's end (DiscardIncomplete), and never marked complete.
    RecoverIfDamaged(error);
    kept = false;
  }
  for (Leaving& archive : leaving) WriteOnTheWay(archive, run);
  return kept;
}

bool SolidCache::RecoverIfDamaged(const std::exception& error) noexcept {
  if (!SolidCacheDisk::ShowsDamage(error)) return false;
  try {
    ExclusiveHold hold(lock_);
    return RecoverIfDamagedLocked(error);
  } catch (...) {
    // Then the next statement finds the damage again.
    return false;
  }
}

SolidCache::PublishUsable::~PublishUsable() {
  std::lock_guard<std::mutex> guard(cache.folderLock_);
  cache.folderUsable_ = cache.disk_.usable();
}

bool SolidCache::RecoverIfDamagedLocked(const std::exception& error) {
  if (!SolidCacheDisk::ShowsDamage(error)) return false;
  const PublishUsable publish{*this};
  return disk_.RecoverIfDamaged(error);
}

bool SolidCache::StoreInMemoryLocked(const ArchiveKey& key, std::uint32_t index, std::uint64_t offset,
                                     const void* data, std::uint32_t size, RunId run, std::vector<Leaving>* leaving) {
  if (!memory_.Append(memory_.PrepareFileCache(key), index, offset, data, size, run)) return false;
  PurgeMemoryIfOverLocked(key, run, leaving);
  return true;
}

void SolidCache::PurgeMemoryIfOverLocked(const ArchiveKey& key, RunId run, std::vector<Leaving>* leaving) {
  const std::uint64_t limit = static_cast<std::uint64_t>(memory_.limit.load()) * kMegabyte;
  const std::uint64_t own = memory_.TotalSize();
  const std::uint64_t total = own + static_cast<std::uint64_t>(std::max<std::int64_t>(0, memory_.heldOutside.load()));
  // The tier purges only when it holds strictly more than its limit.
  if (total <= limit) return;
  const std::uint64_t excess = total - limit;
  const std::int32_t purgeSetting = memory_.purgeAmount.load();
  const std::uint64_t purge = purgeSetting > 0 ? static_cast<std::uint64_t>(purgeSetting) * kMegabyte : 0;
  const std::uint64_t amount = std::min(std::max(purge, excess), own);
  // What the memory tier gives out goes to the disk tier in that order, one
  // write transaction per archive: a complete entry goes on its way, to be
  // written once the lock is let go of (served from its bytes meanwhile);
  // one in progress becomes an in-progress disk entry of its run at once,
  // so that its next chunk finds its start there (`run`, the run that
  // stores now, is for the disk tier's own purge). An entry the disk cannot
  // take is gone; when it was still being decoded, its next chunk finds no
  // start and the run gives it up.
  for (SolidCacheMemory::Evicted& evicted : memory_.Evict(amount, key)) {
    leaving->push_back(Leaving{evicted.key, {}});
    std::vector<SolidCacheDisk::WholeEntry> inProgress;
    for (auto& [index, entry] : evicted.entries) {
      if (entry.complete) {
        SendOnTheWayLocked(leaving->back(), index, entry.bytes, entry.crc, true);
      } else {
        inProgress.push_back({index, entry.bytes.data(), static_cast<std::uint32_t>(entry.bytes.size()), entry.run});
      }
    }
    try {
      if (!inProgress.empty()) disk_.StoreEntries(evicted.key, inProgress, run);
    } catch (const std::exception& error) {
      // Not kept, as above; a damaged index is made afresh for what follows.
      RecoverIfDamagedLocked(error);
    }
    evicted.entries.clear();  // its memory goes before the next archive's spill
  }
}

bool SolidCache::SendOnTheWayLocked(Leaving& leaving, std::uint32_t index, std::vector<unsigned char>& bytes,
                                    std::uint32_t crc, bool served) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  // Room in `leaving` first: an entry of the table that no writer knows of
  // would never be written nor taken out.
  if (leaving.entries.size() == leaving.entries.capacity()) leaving.entries.reserve(2 * leaving.entries.size() + 8);
  const EntriesOnTheWay::Entry* entry = onTheWay_.Add(EntryKey{leaving.key, index}, bytes, crc, served);
  if (entry == nullptr) return false;
  leaving.entries.emplace_back(index, entry);  // within the room made above
  return true;
}

std::vector<bool> SolidCache::WriteOnTheWay(Leaving& leaving, RunId run) noexcept {
  const std::size_t count = leaving.entries.size();
  std::vector<bool> kept;
  std::vector<EntriesOnTheWay::Taken> taken;
  if (count == 0) return kept;
  // A forget or clear hides the entries before it empties the disk tier of
  // them, which waits for this transaction: asked just before the commit,
  // so that either nothing is kept or the forget finds what was.
  const auto forgotten = [&leaving] {
    for (const auto& [index, entry] : leaving.entries)
      if (entry->hidden.load()) return true;
    return false;
  };
  try {
    kept.assign(count, false);
    taken.reserve(count);
    std::vector<SolidCacheDisk::WholeEntry> toDisk;
    toDisk.reserve(count);
    for (const auto& [index, entry] : leaving.entries)
      toDisk.push_back({index, entry->bytes.data(), static_cast<std::uint32_t>(entry->bytes.size()), 0});
    const std::size_t stored = disk_.StoreEntries(leaving.key, toDisk, run, forgotten);
    for (std::size_t i = 0; i < count; ++i)
      kept[i] = stored == count || disk_.IsComplete(leaving.key, leaving.entries[i].first);
  } catch (const std::exception& error) {
    // Not kept (out of memory, or the disk tier failed: what it kept before
    // goes with the run's incomplete entries or stays complete).
    RecoverIfDamaged(error);
  }
  // What the disk could not take after the memory tier gave it up goes to
  // the archive's run, for the requests that want it; their waiters wake
  // once it is there.
  std::shared_ptr<RunStatus> decoding;  // the archive's run, registered
  const auto handing = [&](std::size_t i) { return decoding != nullptr && kept.size() == count && !kept[i]; };
  try {
    ExclusiveHold hold(lock_);
    decoding = registry_.StatusOf(leaving.key);
    for (std::size_t i = 0; i < count; ++i) {
      const EntryKey entry{leaving.key, leaving.entries[i].first};
      if (taken.size() < taken.capacity()) {
        taken.push_back(onTheWay_.Take(entry));
      } else {
        onTheWay_.Take(entry);
      }
      if (!handing(i)) registry_.NotifyEntry(entry);
    }
  } catch (const std::exception&) {
    // The lock could not be had: the entries stay in the table, served.
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!handing(i)) continue;
    if (i < taken.size() && !taken[i].empty() && !taken[i].mapped().hidden.load()) {
      try {
        decoding->handed().Hand(leaving.entries[i].first, std::move(taken[i].mapped().bytes), decoding->maxAsked());
      } catch (...) {
        // No memory for it: the requests decode it themselves.
      }
    }
    NotifyWaiters(leaving.key, leaving.entries[i].first);
  }
  return kept;  // `taken` frees the bytes here, outside the lock
}

void SolidCache::NotifyWaiters(const ArchiveKey& key, std::uint32_t index) noexcept {
  try {
    ExclusiveHold hold(lock_);
    registry_.NotifyEntry(EntryKey{key, index});
  } catch (...) {
    // The waiters look again after their step.
  }
}

bool SolidCache::StoreWholeEntry(const ArchiveKey& key, std::uint32_t index, std::vector<unsigned char>& bytes,
                                 RunId run) {
  if (!key.valid || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  if (memory_.limit.load() <= 0) {
    std::vector<std::pair<std::uint32_t, std::vector<unsigned char>>> one;
    one.emplace_back(index, std::move(bytes));
    return StoreWholeEntries(key, one, run).at(0);
  }
  bool complete = false;
  std::vector<Leaving> leaving;
  try {
    // Before the lock: the requests read meanwhile.
    const std::uint32_t crc = platform::Crc32(bytes.data(), bytes.size());
    ExclusiveHold hold(lock_);
    if (memory_.IsPresent(key, index)) {
      complete = memory_.IsComplete(key, index);
    } else if (onTheWay_.Find(EntryKey{key, index}) != nullptr) {
      complete = true;
    } else {
      complete = memory_.Adopt(memory_.PrepareFileCache(key), index, bytes, crc, run);
      if (complete) PurgeMemoryIfOverLocked(key, run, &leaving);
    }
    const EntryKey entry{key, index};
    if (registry_.HasWaiter(entry)) registry_.NotifyEntry(entry);
  } catch (const std::exception& error) {
    // Out of memory, or the disk tier failed: not kept.
    RecoverIfDamaged(error);
  }
  for (Leaving& archive : leaving) WriteOnTheWay(archive, run);
  return complete;
}

std::vector<bool> SolidCache::StoreWholeEntries(
    const ArchiveKey& key, std::vector<std::pair<std::uint32_t, std::vector<unsigned char>>>& entries, RunId run) {
  std::vector<bool> kept(entries.size(), false);
  if (memory_.limit.load() > 0) {
    for (std::size_t i = 0; i < entries.size(); ++i) kept[i] = StoreWholeEntry(key, entries[i].first, entries[i].second, run);
    return kept;
  }
  if (!key.valid) return kept;
  // Without a memory tier the entries are on their way at once, their
  // files written while the requests go on; a request has its item once it
  // is on disk (EntriesOnTheWay says why).
  Leaving leaving{key, {}};
  std::vector<std::size_t> leavingAt;  // where each of leaving's entries is in `entries`
  try {
    leaving.entries.reserve(entries.size());
    leavingAt.reserve(entries.size());
    ExclusiveHold hold(lock_);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      auto& [index, bytes] = entries[i];
      const EntryKey entry{key, index};
      if (memory_.IsPresent(key, index)) {
        kept[i] = memory_.IsComplete(key, index);
      } else if (onTheWay_.Find(entry) != nullptr) {
        kept[i] = true;
      } else if (SendOnTheWayLocked(leaving, index, bytes, 0, false)) {  // not served: no CRC asked
        leavingAt.push_back(i);
      }
    }
  } catch (const std::exception&) {
    // Out of memory: what is on its way goes on, the rest is not kept.
  }
  const std::vector<bool> written = WriteOnTheWay(leaving, run);
  for (std::size_t n = 0; n < leavingAt.size() && n < written.size(); ++n) kept[leavingAt[n]] = written[n];
  return kept;
}

bool SolidCache::EntryCompleted(const ArchiveKey& key, std::uint32_t index, RunId run, std::uint64_t size) {
  if (!key.valid) return false;
  bool complete = false;
  try {
    ExclusiveHold hold(lock_);
    if (memory_.IsPresent(key, index)) {
      complete = memory_.SetComplete(memory_.PrepareFileCache(key), index, run, size);
    } else {
      complete = disk_.MarkComplete(key, index, run, size);
    }
    const EntryKey entry{key, index};
    if (registry_.HasWaiter(entry)) registry_.NotifyEntry(entry);
  } catch (const std::exception& error) {
    // Not marked: the entry goes with the run's incomplete ones.
    RecoverIfDamaged(error);
  }
  return complete;
}

// The cleanups of the runs: an index found damaged on the way is emptied in
// place, which leaves nothing to clean; any other error goes to the caller.
void SolidCache::KeepOnDisk(const ArchiveKey& key, std::uint32_t count, RunId run, const std::atomic<bool>& stop,
                            std::chrono::milliseconds grace) {
  // A megabyte at a time: requests wait for the lock no longer than one
  // such write (a few files, which cost milliseconds each on Windows). Once
  // the module is being unloaded no request comes: then as much at a time
  // as the disk tier writes side by side.
  constexpr std::uint64_t kBatchBytes = kMegabyte;
  constexpr std::uint64_t kUnloadBatchBytes = 64 * kMegabyte;
  constexpr std::size_t kUnloadBatchEntries = 4;
  // The pause without requests after which the writes go on, and how long
  // the run waits for such pauses in all: while its thread is there, no new
  // run of the archive can start (after a clear, say).
  constexpr std::int64_t kIdleMs = 300;
  constexpr auto kLongestWait = std::chrono::seconds(5);
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> stoppedAt;
  Clock::duration waited{};
  std::uint32_t next = 0;
  bool repaired = false;
  while (next < count && diskUsable()) {
    if (stop.load()) {
      if (!stoppedAt) stoppedAt = Clock::now();
      if (Clock::now() - *stoppedAt > grace) return;
    } else if (RunStatus::Now() - lastRequest_.load() < kIdleMs) {
      if (waited > kLongestWait) return;
      const Clock::time_point before = Clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      waited += Clock::now() - before;
      continue;
    }
    const std::uint32_t batchStart = next;
    try {
      ExclusiveHold hold(lock_);
      std::vector<SolidCacheDisk::WholeEntry> batch;
      std::uint64_t bytes = 0;
      const bool unloading = stop.load();
      const auto full = [&] {
        return unloading ? bytes >= kUnloadBatchBytes || batch.size() >= kUnloadBatchEntries : bytes >= kBatchBytes;
      };
      for (; next < count && !full(); ++next) {
        const CachedEntry* entry = memory_.FindComplete(key, next);
        if (entry == nullptr || disk_.IsComplete(key, next)) continue;
        batch.push_back({next, entry->bytes.data(), static_cast<std::uint32_t>(entry->bytes.size()), 0});
        bytes += entry->bytes.size();
      }
      if (!batch.empty()) disk_.StoreEntries(key, batch, run);
    } catch (const std::exception& error) {
      // An index found damaged is made afresh once, and takes the whole
      // archive from the batch on; else the disk tier cannot take them:
      // they stay in memory alone.
      if (repaired || !RecoverIfDamaged(error)) return;
      repaired = true;
      next = batchStart;
    }
  }
}

void SolidCache::DiscardIncomplete(const ArchiveKey& key) {
  if (!key.valid) return;
  ExclusiveHold hold(lock_);
  memory_.PrepareFileCache(key);
  memory_.DropIncomplete(key);
  try {
    disk_.DiscardIncomplete(key);
  } catch (const orlo::sqlite::sqlite_error& error) {
    if (!SolidCacheDisk::ShowsDamage(error)) throw;
    RecoverIfDamagedLocked(error);
  }
}

void SolidCache::DiscardOtherRuns(RunId keep) {
  ExclusiveHold hold(lock_);
  // The runs of this process are the registry's; the disk tier asks the
  // folder's locks, which know the runs of every process.
  memory_.DropOtherRuns(keep, [this](const ArchiveKey& key) { return !registry_.IsRunning(key); });
  try {
    disk_.DiscardOtherRuns(keep);
  } catch (const orlo::sqlite::sqlite_error& error) {
    if (!SolidCacheDisk::ShowsDamage(error)) throw;
    RecoverIfDamagedLocked(error);
  }
}

void SolidCache::Forget(const ArchiveKey& key) {
  if (!key.valid) return;
  OpenFolderSetForFirstUse();
  ExclusiveHold hold(lock_);
  memory_.RemoveArchive(key);
  onTheWay_.HideArchive(key);
  try {
    disk_.RemoveArchive(key);
  } catch (const orlo::sqlite::sqlite_error& error) {
    if (!SolidCacheDisk::ShowsDamage(error)) throw;
    RecoverIfDamagedLocked(error);
  }
}

void SolidCache::Clear() {
  OpenFolderSetForFirstUse();
  ExclusiveHold hold(lock_);
  memory_.ClearAll();
  onTheWay_.HideAll();
  const PublishUsable publish{*this};
  disk_.Reset();
}

}  // namespace solid_cache
