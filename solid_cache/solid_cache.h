// The solid-archive cache: every decoded item of a solid archive, kept so
// that a host walking through the archive has it decoded once, not once per
// item. It owns both tiers (memory first, spilling whole entries to disk
// when the memory tier grows past its limit), the one lock that guards them,
// and the registry of running extractors.
//
// Locking: one reader-writer lock (the cache lock) guards both tiers, the
// database connection and the registry. It is not recursive. Each operation
// below takes the holds it needs and releases the lock between steps; none
// may be called with the lock already held, except the *Locked operations,
// which expect the caller to hold it exclusively.
//
// Failures: disk-tier errors (orlo::sqlite::sqlite_error, std::logic_error
// "not prepared") propagate to the caller. A chunk that neither tier could
// keep marks its entry lost for the rest of the run: its later chunks are
// refused and it is never marked complete, so a partly kept entry is never
// served. Every such loss is counted (storeFailures), so that a request can
// tell a run that failed to keep its item from an item that failed to decode.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include <boost/thread/shared_mutex.hpp>

#include "solid_cache/cache_keys.h"
#include "solid_cache/cache_limits.h"
#include "solid_cache/extractor_registry.h"
#include "solid_cache/solid_cache_disk.h"
#include "solid_cache/solid_cache_memory.h"

namespace solid_cache {

class SolidCache {
 public:
  // The module's one cache, made on first use.
  static SolidCache& Instance();

  SolidCache() = default;
  SolidCache(const SolidCache&) = delete;
  SolidCache& operator=(const SolidCache&) = delete;

  // The settings' holders. No lock: each is one machine word.
  void SetLimits(const CacheLimits& limits);
  CacheLimits Limits() const;

  // Moves the disk tier to `folder` (a separator is appended when missing);
  // nothing when it is the folder in use and its database could be had,
  // which is found without waiting for the cache lock. Otherwise takes the lock exclusively; when `mayWait`
  // is false and the lock is held by someone else, the folder stays and the
  // result is false. Raises what the disk tier raises.
  bool SetFolder(const std::string& folder, bool mayWait = true);
  // The folder in use, ending with the separator; empty before SetFolder.
  std::string folder() const;
  // Whether the folder's database could be had (no cache lock taken).
  bool diskUsable();

  // Whether the entry is complete in memory, or else on disk.
  bool IsCached(const ArchiveKey& key, std::uint32_t index);
  // The size of a complete entry; false when there is none.
  bool CachedSize(const ArchiveKey& key, std::uint32_t index, std::uint32_t* size);
  // Gives the sink the first min(entry size, `size`) bytes of the complete
  // entry. False, with nothing written, when the entry is in neither tier;
  // an entry whose disk file turns out missing or cut short loses its row
  // and file and reads as absent.
  bool Read(const ArchiveKey& key, std::uint32_t index, std::uint32_t size, ByteSink& sink);
  bool ReadToMemory(const ArchiveKey& key, std::uint32_t index, void* buffer, std::uint32_t size);
  bool ReadToFile(const ArchiveKey& key, std::uint32_t index, std::uint32_t size, std::FILE* file);

  // The extractor's side: decoded bytes of an entry, and its end.
  void StoreChunk(const ArchiveKey& key, std::uint32_t index, const void* data, std::uint32_t size);
  void EntryCompleted(const ArchiveKey& key, std::uint32_t index);
  // Drops every incomplete entry of the archive from both tiers, and
  // forgets which of its entries were lost.
  void DiscardIncomplete(const ArchiveKey& key);
  // Empties both tiers. Running extractors go on storing.
  void Clear();
  // Every complete entry of the archive goes from both tiers (a run under
  // way goes on storing): the file under its key
  // was found to be another file (replaced, or rewritten with its size and
  // time restored), which the key itself cannot tell.
  void Forget(const ArchiveKey& key);

  // Chunks that no tier could keep, since the module was loaded.
  std::uint64_t storeFailures() const { return storeFailures_.load(); }
  // Extractor runs that were cancelled (by the user or the module's unload).
  std::uint64_t cancelledRuns() const { return cancelledRuns_.load(); }
  void NoteCancelledRun() { cancelledRuns_.fetch_add(1); }

  // For the waiting side of the extractor (extractor.cpp), which holds the
  // lock exclusively while it looks at the registry and waits; any hold will do.
  boost::shared_mutex& lock() { return lock_; }
  ExtractorRegistry& registry() { return registry_; }
  bool IsCachedLocked(const ArchiveKey& key, std::uint32_t index);

 private:
  void StoreInMemoryLocked(const ArchiveKey& key, std::uint32_t index, const void* data, std::uint32_t size);
  void MarkLostLocked(const ArchiveKey& key, std::uint32_t index);
  bool IsLostLocked(const ArchiveKey& key, std::uint32_t index) const;

  // In this order: the disk tier, the memory tier, the lock, the registry.
  std::atomic<std::int32_t> lookahead_{-1};
  SolidCacheDisk disk_;
  SolidCacheMemory memory_;
  boost::shared_mutex lock_;
  ExtractorRegistry registry_;

  std::set<EntryKey> lost_;  // exclusive hold
  std::atomic<std::uint64_t> storeFailures_{0};
  std::atomic<std::uint64_t> cancelledRuns_{0};
  // The folder in use, readable without the cache lock (SetFolder's check
  // runs where the lock must not be waited for).
  mutable std::mutex folderLock_;
  std::string folder_;
  bool folderUsable_ = false;
};

}  // namespace solid_cache
