// The disk tier of the solid cache: one file per decoded entry in the cache
// folder ("tavu_sHHHHHHHHLLLLLLLL.tmp", named by the entry row's rowid) and
// an SQLite index database "tavu_s.db" beside them. Its content outlives the
// process, and every process that uses the same folder sees the same
// entries.
//
// Invariants kept here:
// - An entry is served only when its row is complete (completed = 0) and its
//   file holds at least the row's `size` bytes. A file found missing or
//   shorter than its row when it is read makes the read report Damaged; the
//   caller then removes the entry (RemoveEntry).
// - A row never claims more bytes than its file holds: a write that fails
//   removes the entry's row and file.
// - Nothing is stored under an invalid key (an archive whose status could
//   not be read): no entry row exists that no archive row owns.
//
// Locking: every operation but SetFolder runs with the cache lock held by
// the caller (SolidCache): changes exclusively, questions and reads shared.
// Beyond that the tier only orders the use of its prepared statements (a
// statement is one cursor, and questions under a shared hold run at the
// same time): a leaf mutex held for the database part of each call, never
// while a sink is written or while the cache lock is waited for. Between
// processes, SQLite's own file
// locking orders the statements; a statement that finds the database locked
// by another process waits for it (a busy timeout) instead of failing.
//
// Failures: a statement that cannot be prepared raises std::logic_error
// "not prepared"; a failing pragma, schema, migration or cleanup statement
// raises orlo::sqlite::sqlite_error, and so does any statement that fails
// (a database locked by another process past the busy timeout, a full disk).
// While the tier is unusable (before the first SetFolder, or when no
// database could be had in the folder), questions answer "absent", stores
// keep nothing and report it, changes do nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "solid_cache/cache_keys.h"

namespace orlo::sqlite {
class Connection;
}

namespace solid_cache {

// Where the bytes of an entry read out of a tier go.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // False when the bytes could not be taken (the read then fails).
  virtual bool Write(const void* data, std::uint32_t size) = 0;
};

class SolidCacheDisk {
 public:
  // Starts with a private temporary database (an empty file name), which
  // holds nothing of the cache, and no folder: unusable until SetFolder.
  SolidCacheDisk();
  ~SolidCacheDisk();
  SolidCacheDisk(const SolidCacheDisk&) = delete;
  SolidCacheDisk& operator=(const SolidCacheDisk&) = delete;

  // The `disk` and `purge_disk` settings, MB. Read and written without a lock.
  std::atomic<std::int32_t> limit{-1};
  std::atomic<std::int32_t> purgeAmount{10};

  // The folder in use, ending with the path separator; empty before the
  // first SetFolder.
  const std::string& folder() const { return folder_; }
  // False while the database of the folder could not be opened.
  bool usable() const { return usable_; }

  // Questions (shared hold). Absent archive or row: false.
  bool IsComplete(const ArchiveKey& key, std::uint32_t idx);
  bool IsInProgress(const ArchiveKey& key, std::uint32_t idx);
  bool HasEntryRow(const ArchiveKey& key, std::uint32_t idx);
  // The stored size of a complete entry; false when there is none.
  bool CompleteSize(const ArchiveKey& key, std::uint32_t idx, std::uint32_t* size);
  std::uint64_t SumSize();

  // Changes (exclusive hold).
  // Appends bytes to the entry, creating the archive and entry rows as
  // needed (a new row is marked in progress with the calling thread's id)
  // and purging other archives' complete entries when the tier would reach
  // its limit. A chunk for an entry whose row another writer owns, or that
  // is complete, is dropped (true: nothing went wrong). False when the bytes
  // could not be kept: invalid key, unusable tier, or a write that failed
  // (the entry's row and file are gone then).
  bool AppendChunk(const ArchiveKey& key, std::uint32_t idx, const void* data, std::uint32_t size);
  // A whole entry at once (the memory tier's spill): replaces a row of the
  // entry that is still in progress (left behind by a writer that is gone)
  // and keeps a complete one as it is. The new row is complete when
  // `complete` is set, else in progress for the calling thread. False when
  // the bytes could not be kept.
  bool StoreEntry(const ArchiveKey& key, std::uint32_t idx, const void* data, std::uint32_t size, bool complete);
  // In-progress row of the calling thread -> complete. Rows of other
  // writers and complete rows stay as they are.
  void MarkComplete(const ArchiveKey& key, std::uint32_t idx);
  // Removes the archive's in-progress entries and their files, then its
  // archive row when no entry is left.
  void DiscardIncomplete(const ArchiveKey& key);
  // Removes one entry (any state) with its file.
  void RemoveEntry(const ArchiveKey& key, std::uint32_t idx);
  // Removes every complete entry of the archive with its file, and its
  // archive row when no entry is left.
  void RemoveArchive(const ArchiveKey& key);

  // Reads (shared hold) of a complete entry: the first min(stored size,
  // `size`) bytes go to the sink as one block, read through a mapping of the
  // file. Damaged: the row is complete but its file is missing or shorter
  // than the row; nothing was written, and the caller removes the entry
  // (RemoveEntry, exclusive hold).
  enum class ReadResult { Served, Absent, Damaged, SinkFailed };
  ReadResult Read(const ArchiveKey& key, std::uint32_t idx, std::uint32_t size, ByteSink& sink);

  // Moves the cache to `folder` (a separator is appended when missing) and
  // opens its database there; nothing when it is the folder in use and the
  // tier is usable (an unusable folder is tried again). The database is
  // checked (PRAGMA quick_check), and archives whose file has changed or
  // gone lose their entries. A database that cannot be read or fails its
  // check is deleted with the folder's cache files and made afresh. Raises
  // sqlite_error when no database can be had in the folder (the tier is then
  // unusable) or the old connection cannot be closed (the old folder stays).
  // The caller holds the cache lock exclusively.
  void SetFolder(const std::string& folder);
  // Deletes the database and every cache file of the folder and starts an
  // empty database. Raises sqlite_error, leaving the tier unusable, when no
  // database can be had in the folder. Exclusive hold.
  void Reset();

  // File name of an entry row's cache file.
  std::string CacheFileName(std::int64_t rowid) const;

 private:
  struct Statements;
  struct EntryRow {
    std::int64_t rowid = 0;
    std::int64_t size = 0;
    std::int64_t completed = 0;
  };

  // All of these expect statementsLock_ to be held.
  std::int64_t ArchiveIdx(const ArchiveKey& key);
  std::int64_t EnsureArchive(const ArchiveKey& key);
  bool FindEntry(std::int64_t aidx, std::uint32_t idx, EntryRow* row);
  std::uint64_t SumSizeLocked();
  void PurgeFor(std::int64_t aidx, std::uint32_t size);
  void Purge(std::uint64_t amount, std::int64_t currentAidx);
  void PurgeArchive(std::int64_t aidx, std::uint64_t amount);
  bool CreateEntry(std::int64_t aidx, std::uint32_t idx, const void* data, std::uint32_t size,
                   std::int64_t marker);
  bool AppendToEntry(const EntryRow& row, std::int64_t aidx, std::uint32_t idx, const void* data,
                     std::uint32_t size);
  void DropEntryRow(std::int64_t rowid, std::int64_t aidx);
  void DropArchiveIfEmpty(std::int64_t aidx);

  void OpenFolderDatabase(bool validate);
  void OpenAndPrepare(const std::string& utf8Name, bool validate);
  void InitSchema();
  void MigrateFromVersion1();
  void Validate();
  void CloseDatabase();
  void CloseQuietly();
  void OpenTemporary();
  void DeleteCacheFiles();

  std::string folder_;
  bool usable_ = false;
  std::unique_ptr<orlo::sqlite::Connection> db_;
  std::unique_ptr<Statements> statements_;
  std::mutex statementsLock_;
};

}  // namespace solid_cache
