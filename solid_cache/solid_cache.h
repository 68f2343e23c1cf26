// The solid-archive cache: every decoded item of a solid archive, kept so
// that a host walking through the archive has it decoded once, not once per
// item. It owns both tiers (memory first, spilling whole entries to disk
// when the memory tier grows past its limit), the one lock that guards them,
// and the registry of running extractors.
//
// Locking: one reader-writer lock (the cache lock) guards both tiers, the
// entries on their way from one to the other, the database connection and
// the registry. It is not recursive. Each operation below takes the holds
// it needs and releases the lock between steps; none may be called with
// the lock already held, except the *Locked operations, which expect the
// caller to hold it exclusively. The files of whole entries are written
// without it (EntriesOnTheWay): the disk tier orders its own calls.
//
// Entries are written only by extractor runs, each under its RunId: an
// entry grows only from its start, at its current end, by the run that made
// it; one whose start or any chunk is gone (a clear, a purge that could not
// keep it, another run) is never made again from a later chunk, and never
// marked complete. Before an entry is served its bytes are checked against
// the item's CRC where the caller knows it (the memory tier knows the CRC
// of what it holds; the disk tier computes it from the file): an entry that
// disagrees is removed, and the caller decodes the item again.
//
// Requests: Serve answers one request in one call: the item copied out of
// a tier, or "decode it here" (the cache cannot have it in time, or could
// not keep it), or cancelled. It starts the archive's background run when
// none runs, and waits for it as the run's protocol says (solid_cache/
// serve.cpp). A run borrows an archive of its own (Borrow), so the request
// keeps its archive for whatever it does next.
//
// Failures: disk-tier errors (orlo::sqlite::sqlite_error, std::logic_error
// "not prepared") propagate to the caller of the questions and reads. The
// store path (StoreChunk, EntryCompleted) raises nothing: it answers whether
// the entry was kept.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/thread/shared_mutex.hpp>

#include "solid_cache/cache_keys.h"
#include "config/cache_limits.h"
#include "engine/item_target.h"
#include "engine/kept_archives.h"
#include "engine/password_prompt.h"
#include "solid_cache/entries_on_the_way.h"
#include "solid_cache/extractor_registry.h"
#include "solid_cache/forward_decodes.h"
#include "solid_cache/item_request.h"
#include "solid_cache/solid_cache_disk.h"
#include "solid_cache/solid_cache_memory.h"
#include "solid_cache/wait_decision.h"

namespace solid_cache {

class SolidCache {
 public:
  // The runs borrow their archives from `archives` and ask their passwords
  // through `prompt`; both outlive the cache.
  SolidCache(engine::KeptArchives& archives, engine::PasswordPrompt& prompt);
  SolidCache(const SolidCache&) = delete;
  SolidCache& operator=(const SolidCache&) = delete;

  // The settings' holders. No lock: each is one machine word.
  void SetLimits(const config::CacheLimits& limits);
  config::CacheLimits Limits() const;

  // Moves the disk tier to `folder` (a separator is appended when missing);
  // nothing when it is the folder in use and its database could be had
  // (found without waiting for the cache lock). Otherwise takes the lock
  // exclusively. Raises what the disk tier raises.
  void SetFolder(const std::string& folder);
  // The folder to be used from the next request on, for where nothing may
  // be waited for (the module's load, a thread's attach): nothing is opened
  // here, no lock is waited for, and the folder's own faults (a lock on its
  // index that another process holds, a FIFO in a file's place, a slow
  // volume) reach only the request, which may wait. The next request,
  // SetFolder, Clear or Forget opens it first, as SetFolder would.
  void SetFolderAtFirstUse(const std::string& folder);
  // The folder as set, ending with the separator (the one for the next
  // request, when one is waiting to be opened); empty before any is set.
  std::string folder() const;
  // The folder whose index is in use; empty before one was opened.
  std::string folderInUse() const;
  // Whether the folder's database could be had (no cache lock taken).
  bool diskUsable();

  // The archive at `path` for the caller alone (engine::KeptArchives), the
  // way every request and run that reads an archive file borrows it: when
  // the path turns out to name another file than the one kept open for it,
  // what the cache filed under the path's key goes, if the key is still the
  // same (the file was replaced, or rewritten with its size and time put
  // back), since the key cannot tell the two files apart. `hostPath` is the
  // text the cache files the archive under (made from `path` when empty).
  engine::KeptArchives::Lease Borrow(const std::u16string& path, const std::string& hostPath = {});

  // What became of a request (Serve).
  enum class ServeOutcome {
    Copied,  // the item is in the target, whole: hand it over
    // The cache does not serve it: decode it from the request's own
    // archive. DecodeHere when no run was asked (no tier could keep the
    // item, or its key is not valid); DecodeBesideRun when a run decodes
    // the archive meanwhile (decode on one thread: the run has the rest).
    DecodeHere,
    DecodeBesideRun,
    Cancelled,  // the user cancelled the archive's decode: the request fails
    Failed,     // the cached item is what the engine made of it, and it is
                // shorter than its record (a decode would give the same), or
                // the engine could not decode it
    NoMemory,   // the target could not get the memory the item needs
  };
  // Serves `request` (a narrow request for an item of a solid archive whose
  // file, opened for the request, has `status`) into `target`, which is
  // open. On every outcome but Copied the target holds nothing the caller
  // may hand over. Between waits of at most 500 ms the calling thread's
  // window messages are dispatched. Raises nothing.
  ServeOutcome Serve(const ItemRequest& request, const platform::FileStatus& status, engine::ItemTarget& target);

  engine::PasswordPrompt& prompt() { return prompt_; }

  // How long a request waits for a run that does not deliver.
  const WaitBounds& waitBounds() const { return bounds_; }
  // Before any request: shorter bounds, for the tests of the waits' ends.
  void SetWaitBoundsForTesting(const WaitBounds& bounds);

  // The questions and reads below answer from an index that a statement
  // found damaged on the way only once it has been emptied in place and made
  // afresh (and asked again).
  // Whether the entry is complete in memory, or else on disk.
  bool IsCached(const ArchiveKey& key, std::uint32_t index);
  // For each of the archive's first `count` items, whether it is complete
  // in a tier now: one question for the whole archive.
  std::vector<bool> CachedItems(const ArchiveKey& key, std::uint32_t count);
  // The size of a complete entry; false when there is none.
  bool CachedSize(const ArchiveKey& key, std::uint32_t index, std::uint32_t* size);

  // Gives the sink the first min(entry size, `size`) bytes of the complete
  // entry, after checking the entry against `crc` when it is given.
  // Absent, with nothing written, when the entry is in neither tier; an
  // entry whose disk file turns out missing or cut short loses its row and
  // file and reads as absent. Mismatch: the entry's bytes do not have the
  // CRC; it is removed, nothing is written.
  enum class ReadResult { Served, Absent, Mismatch, SinkFailed };
  ReadResult Read(const ArchiveKey& key, std::uint32_t index, std::uint32_t size,
                  const std::optional<std::uint32_t>& crc, ByteSink& sink);
  bool ReadToMemory(const ArchiveKey& key, std::uint32_t index, void* buffer, std::uint32_t size);
  bool ReadToFile(const ArchiveKey& key, std::uint32_t index, std::uint32_t size, std::FILE* file);

  // The extractor's side, on the thread of run `run`, which holds the cache
  // folder's extractor lock. StoreChunk keeps the bytes at `offset` of the
  // entry; false when they were not kept, and then nothing more of the entry
  // will be (the run stops storing it). EntryCompleted marks the entry
  // complete when the run wrote all its `size` bytes, and wakes the
  // requests waiting for it; false when the entry is not complete now.
  bool StoreChunk(const ArchiveKey& key, std::uint32_t index, std::uint64_t offset, const void* data,
                  std::uint32_t size, RunId run);
  bool EntryCompleted(const ArchiveKey& key, std::uint32_t index, RunId run, std::uint64_t size);
  // A whole entry at once, complete: it takes `bytes` into the memory tier
  // (which purges as StoreChunk does), or, with the tier off, writes them
  // to disk; and wakes the requests waiting for it. True when the entry is
  // complete now; false when there was another entry of the item that is
  // not complete or no tier kept it (its bytes may be gone then).
  bool StoreWholeEntry(const ArchiveKey& key, std::uint32_t index, std::vector<unsigned char>& bytes, RunId run);
  // Entries so, in order (StoreBehind's batch): without a memory tier, those
  // not in memory are written to the disk tier in one write transaction,
  // without the cache lock, and wake their requests once kept. Which were
  // kept, in the same order.
  std::vector<bool> StoreWholeEntries(const ArchiveKey& key,
                                      std::vector<std::pair<std::uint32_t, std::vector<unsigned char>>>& entries,
                                      RunId run);
  // What the runs hold for entries on their way to the memory tier, which
  // counts it against its limit: added to and taken from by the holders.
  std::atomic<std::int64_t>& heldOutside() { return memory_.heldOutside; }
  // On the thread of run `run`, which holds the archive's lock, once it
  // has decoded what it could: the archive's complete entries of the memory tier that the
  // disk tier lacks are written to it too (they stay in memory), about a
  // megabyte to a write transaction, so that a host started later finds
  // them on disk. Only while no request has come for a moment (waited for
  // 5 s at most): a host walking the archive again is served without
  // waiting for these writes.
  // Within the disk tier's limit, as every store. Ends early
  // once `stop` has been set for `grace` (the module's unload waits that
  // long at most). Raises nothing.
  void KeepOnDisk(const ArchiveKey& key, std::uint32_t count, RunId run, const std::atomic<bool>& stop,
                  std::chrono::milliseconds grace);
  // Drops every incomplete entry of the archive from both tiers.
  void DiscardIncomplete(const ArchiveKey& key);
  // Drops every incomplete entry that run `keep` does not write, of the
  // archives that no run decodes now: their runs are gone (killed
  // processes, runs that ended in an error).
  void DiscardOtherRuns(RunId keep);
  // Empties both tiers. Running extractors go on; what they store of an
  // entry begun before is refused.
  void Clear();
  // Every complete entry of the archive goes from both tiers (a run under
  // way goes on storing): the file under its key was found to be another
  // file (replaced, or rewritten with its size and time restored), which
  // the key itself cannot tell.
  void Forget(const ArchiveKey& key);

  // For the waiting side of the extractor (extractor.cpp), which holds the
  // lock exclusively while it looks at the registry and waits; any hold will do.
  boost::shared_mutex& lock() { return lock_; }
  ExtractorRegistry& registry() { return registry_; }
  // The decodes of the requests that the cache does not serve, which go on
  // from one request to the next.
  ForwardDecodes& forward() { return forward_; }
  bool IsCachedLocked(const ArchiveKey& key, std::uint32_t index);
  // Wakes the requests waiting for the entry (takes the lock).
  void NotifyWaiters(const ArchiveKey& key, std::uint32_t index) noexcept;

 private:
  // Complete entries of one archive on their way to the disk tier
  // (EntriesOnTheWay), in the order they are written: each item's index
  // and its entry in the table.
  struct Leaving {
    ArchiveKey key;
    std::vector<std::pair<std::uint32_t, const EntriesOnTheWay::Entry*>> entries;
  };

  // Without the cache lock: takes it to empty an index found damaged and
  // make it afresh. True when `error` showed damage and the disk tier is
  // usable again.
  bool RecoverIfDamaged(const std::exception& error) noexcept;
  // The same with the lock held exclusively.
  bool RecoverIfDamagedLocked(const std::exception& error);
  // Read without the repair (no hold).
  ReadResult ReadTiers(const ArchiveKey& key, std::uint32_t index, std::uint32_t size,
                       const std::optional<std::uint32_t>& crc, ByteSink& sink);
  // What the memory tier gives out on the way goes into `leaving`, for the
  // caller to write once it has let go of the lock (WriteOnTheWay), also
  // when these raise.
  bool StoreInMemoryLocked(const ArchiveKey& key, std::uint32_t index, std::uint64_t offset, const void* data,
                           std::uint32_t size, RunId run, std::vector<Leaving>* leaving);
  // Purges the memory tier when it holds more than its limit: its complete
  // entries go on their way into `leaving`, those in progress to the disk
  // tier at once.
  void PurgeMemoryIfOverLocked(const ArchiveKey& key, RunId run, std::vector<Leaving>* leaving);
  // The entry's bytes join the table of those on their way (found by the
  // lookups meanwhile when `served`), and `leaving`; false, with `bytes`
  // left as they are, when the entry is on its way already. Exclusive hold.
  bool SendOnTheWayLocked(Leaving& leaving, std::uint32_t index, std::vector<unsigned char>& bytes, std::uint32_t crc,
                          bool served);
  // Without the cache lock: the entries written to the disk tier in one
  // write transaction (none kept when they were forgotten meanwhile), then
  // taken out of the table. Which the disk tier kept, in their order.
  // Raises nothing.
  std::vector<bool> WriteOnTheWay(Leaving& leaving, RunId run) noexcept;

  engine::KeptArchives& archives_;
  engine::PasswordPrompt& prompt_;
  WaitBounds bounds_;
  // When the last request came (steady clock, ms).
  std::atomic<std::int64_t> lastRequest_{0};

  // In this order: the disk tier, the memory tier, the lock, the registry.
  std::atomic<std::int32_t> lookahead_{-1};
  SolidCacheDisk disk_;
  SolidCacheMemory memory_;
  EntriesOnTheWay onTheWay_;
  boost::shared_mutex lock_;
  ExtractorRegistry registry_;
  ForwardDecodes forward_{*this, {}};

  // Publishes, on leaving its scope, whether the disk tier is usable (after
  // a change that may have made it so or not, whatever that raised).
  struct PublishUsable {
    SolidCache& cache;
    ~PublishUsable();
  };
  // Opens the folder set for the first use, if one waits (errors leave the
  // disk tier unusable, as with any folder that cannot hold an index).
  void OpenFolderSetForFirstUse();
  void SetFolderNow(const std::string& wanted);

  // The folder in use, readable without the cache lock (SetFolder's check
  // runs where the lock must not be waited for), and the one waiting for
  // the next request.
  mutable std::mutex folderLock_;
  std::string folder_;
  bool folderUsable_ = false;
  std::optional<std::string> folderAtFirstUse_;
  // A folder whose index could not be had stays waiting, and a request
  // tries it again once this much time has passed, twice as long after
  // each try: a lock that a stopped host holds on the index is waited for
  // now and then, not by every request, and the disk tier comes back once
  // the folder can be used.
  std::chrono::steady_clock::time_point folderRetryAt_{};
  std::chrono::seconds folderRetryPause_{kFirstFolderRetry};
  static constexpr std::chrono::seconds kFirstFolderRetry{30};
  static constexpr std::chrono::seconds kLongestFolderRetry{900};
};

}  // namespace solid_cache
