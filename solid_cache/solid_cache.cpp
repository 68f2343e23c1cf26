#include "solid_cache/solid_cache.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

#include <boost/thread/locks.hpp>

#include "solid_cache/cache_folder.h"

namespace solid_cache {

namespace {

using SharedHold = boost::shared_lock<boost::shared_mutex>;
using ExclusiveHold = boost::unique_lock<boost::shared_mutex>;

constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;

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

SolidCache& SolidCache::Instance() {
  static SolidCache cache;
  return cache;
}

void SolidCache::SetLimits(const CacheLimits& limits) {
  lookahead_.store(limits.lookahead);
  memory_.limit.store(limits.memory);
  memory_.purgeAmount.store(limits.purgeMemory);
  disk_.limit.store(limits.disk);
  disk_.purgeAmount.store(limits.purgeDisk);
}

CacheLimits SolidCache::Limits() const {
  CacheLimits limits;
  limits.lookahead = lookahead_.load();
  limits.memory = memory_.limit.load();
  limits.purgeMemory = memory_.purgeAmount.load();
  limits.disk = disk_.limit.load();
  limits.purgeDisk = disk_.purgeAmount.load();
  return limits;
}

std::string SolidCache::folder() const {
  std::lock_guard<std::mutex> guard(folderLock_);
  return folder_;
}

bool SolidCache::SetFolder(const std::string& folder, bool mayWait) {
  const std::string wanted = FolderWithSeparator(folder);
  {
    // A folder whose database could not be had is tried again, but not
    // where nothing may be waited for (inside the loader's notification).
    std::lock_guard<std::mutex> guard(folderLock_);
    if (folder_ == wanted && (folderUsable_ || !mayWait)) return true;
  }
  ExclusiveHold hold(lock_, boost::defer_lock);
  if (mayWait) {
    hold.lock();
  } else if (!hold.try_lock()) {
    return false;
  }
  struct Publish {
    SolidCache& cache;
    ~Publish() {
      std::lock_guard<std::mutex> guard(cache.folderLock_);
      cache.folder_ = cache.disk_.folder();
      cache.folderUsable_ = cache.disk_.usable();
    }
  } publish{*this};
  disk_.SetFolder(wanted);
  return true;
}

bool SolidCache::diskUsable() {
  std::lock_guard<std::mutex> guard(folderLock_);
  return folderUsable_;
}

bool SolidCache::IsCachedLocked(const ArchiveKey& key, std::uint32_t index) {
  return memory_.IsComplete(key, index) || disk_.IsComplete(key, index);
}

bool SolidCache::IsCached(const ArchiveKey& key, std::uint32_t index) {
  if (!key.valid) return false;
  SharedHold hold(lock_);
  return IsCachedLocked(key, index);
}

bool SolidCache::CachedSize(const ArchiveKey& key, std::uint32_t index, std::uint32_t* size) {
  if (!key.valid) return false;
  SharedHold hold(lock_);
  return memory_.CompleteSize(key, index, size) || disk_.CompleteSize(key, index, size);
}

bool SolidCache::Read(const ArchiveKey& key, std::uint32_t index, std::uint32_t size, ByteSink& sink) {
  if (!key.valid) return false;
  {
    SharedHold hold(lock_);
    if (memory_.IsComplete(key, index)) return memory_.CopyOut(memory_.GetFileCache(key), index, size, sink);
    switch (disk_.Read(key, index, size, sink)) {
      case SolidCacheDisk::ReadResult::Served: return true;
      case SolidCacheDisk::ReadResult::Absent:
      case SolidCacheDisk::ReadResult::SinkFailed: return false;
      case SolidCacheDisk::ReadResult::Damaged: break;
    }
  }
  // The file of a complete row is missing or cut short: the entry is not
  // served, and its row goes so that the next run decodes it again.
  ExclusiveHold hold(lock_);
  disk_.RemoveEntry(key, index);
  return false;
}

bool SolidCache::ReadToMemory(const ArchiveKey& key, std::uint32_t index, void* buffer, std::uint32_t size) {
  BufferSink sink(buffer);
  return Read(key, index, size, sink);
}

bool SolidCache::ReadToFile(const ArchiveKey& key, std::uint32_t index, std::uint32_t size, std::FILE* file) {
  FileSink sink(file);
  return Read(key, index, size, sink);
}

void SolidCache::MarkLostLocked(const ArchiveKey& key, std::uint32_t index) {
  lost_.insert(EntryKey{key, index});
  storeFailures_.fetch_add(1);
  // Whatever was kept of it goes: a partly kept entry is never served.
  memory_.Remove(key, index);
  disk_.RemoveEntry(key, index);
}

bool SolidCache::IsLostLocked(const ArchiveKey& key, std::uint32_t index) const {
  return !lost_.empty() && lost_.count(EntryKey{key, index}) != 0;
}

void SolidCache::StoreChunk(const ArchiveKey& key, std::uint32_t index, const void* data, std::uint32_t size) {
  if (!key.valid) {
    storeFailures_.fetch_add(1);
    return;
  }
  bool onDisk = false;
  {
    SharedHold hold(lock_);
    if (IsLostLocked(key, index)) return;
    try {
      onDisk = memory_.limit.load() <= 0 || disk_.HasEntryRow(key, index);
    } catch (const std::exception&) {
      onDisk = false;  // the disk cannot answer: memory it is
    }
  }
  ExclusiveHold hold(lock_);
  try {
    if (onDisk) {
      if (!disk_.AppendChunk(key, index, data, size)) MarkLostLocked(key, index);
      return;
    }
    StoreInMemoryLocked(key, index, data, size);
  } catch (const std::exception&) {
    // Out of memory, or the disk tier failed in the middle: what was kept
    // of the entry cannot be trusted to be whole.
    try {
      MarkLostLocked(key, index);
    } catch (const std::exception&) {
      lost_.insert(EntryKey{key, index});
    }
  }
}

void SolidCache::StoreInMemoryLocked(const ArchiveKey& key, std::uint32_t index, const void* data,
                                     std::uint32_t size) {
  if (memory_.limit.load() <= 0) {
    // The disk tier cannot keep it and the memory tier is off.
    MarkLostLocked(key, index);
    return;
  }
  memory_.Append(memory_.PrepareFileCache(key), index, data, size);
  const std::uint64_t limit = static_cast<std::uint64_t>(memory_.limit.load()) * kMegabyte;
  const std::uint64_t total = memory_.TotalSize();
  // The tier purges only when it holds strictly more than its limit.
  if (total <= limit) return;
  const std::uint64_t excess = total - limit;
  const std::int32_t purgeSetting = memory_.purgeAmount.load();
  const std::uint64_t purge = purgeSetting > 0 ? static_cast<std::uint64_t>(purgeSetting) * kMegabyte : 0;
  const std::uint64_t amount = std::min(std::max(purge, excess), total);
  std::vector<EntryKey> lost;
  memory_.Purge(amount, key, disk_, &lost);
  for (const EntryKey& entry : lost) MarkLostLocked(entry.archive, entry.index);
}

void SolidCache::EntryCompleted(const ArchiveKey& key, std::uint32_t index) {
  if (!key.valid) return;
  ExclusiveHold hold(lock_);
  if (!IsLostLocked(key, index)) {
    if (memory_.IsPresent(key, index)) {
      memory_.SetComplete(memory_.PrepareFileCache(key), index);
    } else if (disk_.HasEntryRow(key, index)) {
      disk_.MarkComplete(key, index);
    }
  }
  const EntryKey entry{key, index};
  if (registry_.HasWaiter(entry)) registry_.NotifyEntry(entry);
}

void SolidCache::DiscardIncomplete(const ArchiveKey& key) {
  if (!key.valid) return;
  ExclusiveHold hold(lock_);
  memory_.PrepareFileCache(key);
  memory_.DropIncomplete(key);
  disk_.DiscardIncomplete(key);
  for (auto it = lost_.lower_bound(EntryKey{key, 0}); it != lost_.end() && it->archive == key;) it = lost_.erase(it);
}

void SolidCache::Forget(const ArchiveKey& key) {
  if (!key.valid) return;
  ExclusiveHold hold(lock_);
  memory_.RemoveArchive(key);
  disk_.RemoveArchive(key);
  for (auto it = lost_.lower_bound(EntryKey{key, 0}); it != lost_.end() && it->archive == key;) it = lost_.erase(it);
}

void SolidCache::Clear() {
  ExclusiveHold hold(lock_);
  memory_.ClearAll();
  struct Publish {
    SolidCache& cache;
    ~Publish() {
      std::lock_guard<std::mutex> guard(cache.folderLock_);
      cache.folderUsable_ = cache.disk_.usable();
    }
  } publish{*this};
  disk_.Reset();
}

}  // namespace solid_cache
