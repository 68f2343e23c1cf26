// The disk tier of the solid cache: one file per decoded entry in the cache
// folder ("tavu_sHHHHHHHHLLLLLLLL.tmp", named by the entry row's rowid) and
// an SQLite index database "tavu_s.db" beside them. Its content outlives the
// process, and every process that uses the same folder sees the same
// entries.
//
// Invariants kept here:
// - One index per folder, ever: no process deletes or replaces the
//   database file; a damaged or foreign one is emptied in place under its
//   own write lock, so every process that has it open goes on with the same
//   file. A process that finds the file under the folder's name is no
//   longer the one it has open (another program removed it) opens the new
//   one before it serves or stores anything.
// - Every change is one write transaction of the database (BEGIN
//   IMMEDIATE): another process never sees, and never acts on, half of it.
//   An archive row is made in the same transaction as its first entry row.
// - An entry is served only when its row is complete (completed = 0), its
//   file holds exactly the row's `size` bytes and, where the caller knows
//   the item's CRC, those bytes have it. A cache file is removed only with
//   the row that names it, and only while that row is still the one that
//   was found (same rowid, archive, item, size and state): every removal of
//   rows with their files goes through one helper (DropRows), which checks
//   each row again before it deletes it and removes its file.
// - An entry grows only from its start, by the run whose marker its row
//   carries: a chunk is taken only at the row's current size; an entry
//   whose first chunk is missing is never created, and one that missed a
//   chunk is never marked complete.
// - A row never claims more bytes than its file holds: a write that fails
//   removes the entry's row and file.
// - Nothing is stored under an invalid key (an archive whose status could
//   not be read): no entry row exists that no archive row owns.
// - Files are private: cache files and the index are created for this user
//   alone, never through a link; a name that exists is not written into.
//
// Locking: every operation but SetFolder, StoreEntries and IsComplete runs
// with the cache lock held by the caller (SolidCache): changes
// exclusively, questions and reads shared. StoreEntries of complete
// entries, and IsComplete after it, may run without it (the entries on
// their way, whose files are written while the requests go on): it keeps
// the index as a write of another process does, and never opens the index
// anew (readers may be between two of their statements).
// Beyond that the tier only orders the use of its prepared statements (a
// statement is one cursor, and questions under a shared hold run at the
// same time): a leaf mutex held for the database part of each call, never
// while a sink is written or while the cache lock is waited for. Between
// processes, SQLite's own file locking orders the statements and the write
// transactions; a statement that finds the database locked by another
// process waits for it (the busy timeout) instead of failing at once.
// Writers of an archive's entries are one extractor run at a time (the
// archive's lock in the folder, held by the caller of every store), so rows
// of the archive in progress of another run belong to a run that is gone.
//
// Failures: a statement that cannot be prepared raises std::logic_error
// "not prepared"; a failing pragma, schema, migration or cleanup statement
// raises orlo::sqlite::sqlite_error, and so does any statement that fails
// (a database locked by another process past the busy timeout, a full disk).
// While the tier is unusable (before the first SetFolder, or when no
// database could be had in the folder), questions answer "absent", stores
// keep nothing and report it, changes do nothing.
//
// The sources, one idea each: solid_cache_disk_index.cpp (the index's life:
// open, schema, migration, check, recovery, clear, the move of the folder),
// solid_cache_disk_rows.cpp (an entry row, its cache file, and dropping rows
// with their files), solid_cache_disk_entries.cpp (questions, stores,
// completion, discards and the purge), solid_cache_disk_read.cpp (the
// mapped, CRC-checked read); every statement is in solid_cache_disk_sql.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "solid_cache/byte_sink.h"
#include "solid_cache/cache_keys.h"

namespace orlo::sqlite {
class Connection;
class Statement;
}  // namespace orlo::sqlite

namespace solid_cache {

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
  bool HasEntryRow(const ArchiveKey& key, std::uint32_t idx);
  // The items of the archive with a complete entry, in one question.
  std::vector<std::uint32_t> CompleteIndices(const ArchiveKey& key);
  // The stored size of a complete entry; false when there is none.
  bool CompleteSize(const ArchiveKey& key, std::uint32_t idx, std::uint32_t* size);
  std::uint64_t SumSize();

  // Changes (exclusive hold), each one write transaction.
  // Appends the bytes at `offset` of the entry that run `run` writes. At
  // offset 0 an absent entry is created (and its archive row when needed),
  // after the tier's purge made room when it would reach its limit. True
  // when the bytes were kept, or the entry is complete already (its bytes
  // are dropped then). False, with nothing kept of the entry any more, when
  // the bytes could not be kept: invalid key, unusable tier, an offset that
  // is not the entry's end (its start or a chunk is gone), an entry of
  // another run, or a failed write (the entry's row and file go then).
  bool AppendChunk(const ArchiveKey& key, std::uint32_t idx, std::uint64_t offset, const void* data,
                   std::uint32_t size, RunId run);
  // Whole entries of one archive at once (the memory tier's spill, on the
  // thread of run `run`), in one write transaction after one purge for all
  // of them: each complete when its `writer` is 0, else in progress for
  // that run. Replaces a row of an entry still in progress (its run is
  // gone) and keeps a complete one as it is. How many were kept (a
  // complete row counts). An index no longer the folder's is not opened
  // anew here (a caller may hold no lock, and readers use the statements):
  // nothing is kept then. When `abandoned`, asked just before the commit,
  // says so, the rows made go again with their files: nothing is kept.
  struct WholeEntry {
    std::uint32_t idx;
    const void* data;
    std::uint32_t size;
    RunId writer;
  };
  std::size_t StoreEntries(const ArchiveKey& key, const std::vector<WholeEntry>& entries, RunId run,
                           const std::function<bool()>& abandoned = {});
  // One entry so; false when its bytes could not be kept.
  bool StoreEntry(const ArchiveKey& key, std::uint32_t idx, const void* data, std::uint32_t size, RunId writer,
                  RunId run) {
    return StoreEntries(key, {WholeEntry{idx, data, size, writer}}, run) == 1;
  }
  // The entry that run `run` wrote with `size` bytes becomes complete; true
  // when it did. Rows of other runs, of another size and complete rows stay.
  bool MarkComplete(const ArchiveKey& key, std::uint32_t idx, RunId run, std::uint64_t size);
  // Removes the archive's in-progress entries and their files, then its
  // archive row when no entry is left.
  void DiscardIncomplete(const ArchiveKey& key);
  // Removes every in-progress entry that run `keep` does not write, with its
  // file, of the archives that no run decodes now (their lock in the folder
  // is free): their runs are gone.
  void DiscardOtherRuns(RunId keep);
  // Removes every complete entry of the archive with its file, and its
  // archive row when no entry is left.
  void RemoveArchive(const ArchiveKey& key);

  // The row a read found, to be removed when its file turned out wrong.
  struct FoundEntry {
    std::int64_t rowid = 0;
    std::int64_t aidx = 0;
    std::uint32_t idx = 0;
    std::int64_t size = 0;
  };
  // Reads (shared hold) of a complete entry: the first min(stored size,
  // `size`) bytes go to the sink as one block, read through a mapping of the
  // file, after its bytes were checked against `crc` when that is given.
  // Damaged: the file is missing, not ours, or not of the row's size;
  // Mismatch: its bytes do not have the CRC. Nothing was written then, and
  // the caller removes the entry (RemoveFoundEntry, exclusive hold).
  // IndexReplaced: the folder's database file is not the one open; the
  // caller reopens it (ReopenIfReplaced, exclusive hold) and reads again.
  enum class ReadResult { Served, Absent, Damaged, Mismatch, SinkFailed, IndexReplaced };
  ReadResult Read(const ArchiveKey& key, std::uint32_t idx, std::uint32_t size, const std::optional<std::uint32_t>& crc,
                  ByteSink& sink, FoundEntry* found);
  // Removes the entry's row and file when the row is still the one found.
  void RemoveFoundEntry(const FoundEntry& found);
  // Opens the folder's database again when the file under its name is not
  // the one open. Exclusive hold.
  void ReopenIfReplaced();
  // Whether `error`, from an operation, shows the open index damaged: a
  // malformed page or a file cut short (SQLITE_CORRUPT), a file that is no
  // database (SQLITE_NOTADB), or one that lacks a table or column of ours.
  // Busy, locked, read-only or full says nothing of the file.
  static bool ShowsDamage(const std::exception& error);
  // After `error` from an operation that ShowsDamage: the index is opened
  // anew as at the first open, which empties a damaged one in place and
  // makes it afresh (one found sound by then, made afresh by another
  // process, is kept); the cache files go when it holds no entry. True
  // when the tier is usable again. Other errors change nothing (false).
  // Exclusive hold.
  bool RecoverIfDamaged(const std::exception& error);

  // Moves the cache to `folder` (a separator is appended when missing) and
  // opens its database there; nothing when it is the folder in use and the
  // tier is usable (an unusable folder is tried again). The database is
  // checked whole (PRAGMA integrity_check), and archives whose file has
  // changed or gone lose their entries. A database that cannot be read,
  // fails its check or is not ours in schema is emptied in place and made
  // afresh.
  // Raises sqlite_error when no database can be had in the folder (the tier
  // is then unusable) or the old connection cannot be closed (the old
  // folder stays). The caller holds the cache lock exclusively.
  void SetFolder(const std::string& folder);
  // Empties the index in place (one transaction) and removes every cache
  // file of the folder. Raises sqlite_error, leaving the tier unusable, when
  // no database can be had in the folder. Exclusive hold.
  void Reset();

  // File name of an entry row's cache file.
  std::string CacheFileName(std::int64_t rowid) const;

 private:
  struct Statements;
  // An entry row as read: its number (which names its file), its archive,
  // item, size and state (completed: 0 complete, else the writing run).
  struct EntryRow {
    std::int64_t rowid = 0;
    std::int64_t aidx = 0;
    std::uint32_t idx = 0;
    std::int64_t size = 0;
    std::int64_t completed = 0;
    bool operator==(const EntryRow& other) const {
      return rowid == other.rowid && aidx == other.aidx && idx == other.idx && size == other.size &&
             completed == other.completed;
    }
  };
  // What DropRows does with an archive row whose last entry it dropped.
  enum class EmptiedArchive { Drop, Keep };

  // Names of the search pattern "tavu_s????????????????.tmp".
  static bool IsCacheFileName(const std::string& name);

  // A complete entry's file read without asking the index (KnownRow);
  // takes statementsLock_ itself.
  ReadResult ReadKnown(const ArchiveKey& key, std::uint32_t idx, std::uint32_t size, std::uint32_t crc,
                       ByteSink& sink);
  // All of these expect statementsLock_ to be held.
  // The rows (solid_cache_disk_rows.cpp).
  static EntryRow ReadEntryRow(const orlo::sqlite::Statement& s);
  std::vector<EntryRow> CollectRows(orlo::sqlite::Statement& select, std::uint64_t enoughBytes = ~std::uint64_t{0});
  bool IsStillRow(const EntryRow& row);
  void DropRows(const std::vector<EntryRow>& rows, EmptiedArchive emptied = EmptiedArchive::Drop);
  // The entries (solid_cache_disk_entries.cpp).
  std::int64_t ArchiveIdx(const ArchiveKey& key);
  std::int64_t EnsureArchive(const ArchiveKey& key);
  bool FindEntry(std::int64_t aidx, std::uint32_t idx, EntryRow* row);
  std::uint64_t SumSizeLocked();
  void PurgeFor(std::int64_t aidx, std::uint64_t size, RunId run);
  void Purge(std::uint64_t amount, std::int64_t currentAidx);
  void PurgeArchive(std::int64_t aidx, std::uint64_t amount);
  // A new entry in three steps: its row (no size yet), its file, its size.
  std::int64_t InsertEntryRow(std::int64_t aidx, std::uint32_t idx, RunId marker);
  bool WriteEntryFile(std::int64_t rowid, const void* data, std::uint32_t size) const;
  void FinishEntryRow(std::int64_t rowid, std::uint32_t size, RunId marker);
  // The three at once; a row whose file could not be written goes.
  bool CreateEntry(std::int64_t aidx, std::uint32_t idx, const void* data, std::uint32_t size, RunId marker);
  bool AppendToEntry(const EntryRow& row, const void* data, std::uint32_t size);
  void DiscardOtherRunsLocked(RunId keep);
  // The index (solid_cache_disk_index.cpp).
  bool IndexIsCurrent();
  bool EnsureCurrentIndex();
  void OpenFolderDatabase(bool validate);
  void OpenAndPrepare(const std::string& utf8Name, bool validate);
  void InitSchema();
  void MigrateFromVersion1();
  void Validate();
  void EmptyIndexAndFiles();
  void RemoveFilesIfNoEntries();
  void EmptyInPlaceAndPrepare(const std::string& utf8Name);
  void CloseDatabase();
  void CloseQuietly();
  void OpenTemporary();

  std::string folder_;
  // Written under statementsLock_; read without it by usable().
  std::atomic<bool> usable_{false};
  // Which file the open database is (volume and file number), to tell when
  // the folder's name has come to name another.
  std::uint64_t indexVolume_ = 0;
  std::uint64_t indexFile_ = 0;
  std::unique_ptr<orlo::sqlite::Connection> db_;
  std::unique_ptr<Statements> statements_;
  std::mutex statementsLock_;
  // The rows of complete entries this process has stored or read, so that
  // reading one again needs no transaction of the index (which costs file
  // locks: a fraction of a millisecond each on Windows). Never trusted on
  // its own: another process may have removed the row and its number been
  // given to another, so a file read through it serves only with the
  // item's size and CRC, and is looked up in the index otherwise. Under
  // knownRowsLock_ (taken after statementsLock_ where both are held);
  // emptied with every index opened.
  struct KnownRow {
    std::int64_t rowid = 0;
    std::int64_t size = 0;
  };
  std::mutex knownRowsLock_;
  std::map<EntryKey, KnownRow> knownRows_;
};

}  // namespace solid_cache
