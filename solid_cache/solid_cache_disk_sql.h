// Every statement of the disk tier's index database ("tavu_s.db"), each a
// named constant written out whole, and the set of them that every call
// uses, prepared once per open database (SolidCacheDisk::Statements). Only
// the disk tier's own sources (solid_cache_disk_*.cpp) and the benchmark of
// its questions include this.
//
// Invariants:
// - The schema is the one other versions of the module read and write (the
//   version 2 schema, user_version 2, UTF-8): the tables, their columns and
//   their meaning do not change here. An entry row's `completed` is 0 when
//   the entry is complete, else the marker of the run that writes it.
// - An archive is found by its key alone (path, mtime, size); where several
//   rows have the key, a question takes the first one. A question asked in
//   one statement is one read transaction, not two.
// - Every question about entry rows for the row helpers names the same
//   columns, in the same order: rowid, aidx, idx, size, completed
//   (SolidCacheDisk::ReadEntryRow reads them so).
#pragma once

#include "solid_cache/solid_cache_disk.h"
#include "solid_cache/sqlite_db.h"

namespace solid_cache::disk_sql {

// ---- The schema and its checks (run once per open, not prepared ahead) ----

// A rollback journal, kept between transactions, not synchronised
// (InitSchema says why); temporary tables in memory.
constexpr char kJournalPersist[] = "PRAGMA journal_mode = PERSIST";
constexpr char kSynchronousOff[] = "PRAGMA synchronous = OFF";
constexpr char kTempStoreInMemory[] = "PRAGMA temp_store = MEMORY";
constexpr char kUserVersion[] = "PRAGMA user_version";
constexpr char kSetUserVersion2[] = "PRAGMA user_version = 2";
constexpr char kEncoding[] = "PRAGMA encoding";
constexpr char kSetEncodingUtf8[] = "PRAGMA encoding = \"UTF-8\"";
constexpr char kIntegrityCheck[] = "PRAGMA integrity_check";
constexpr char kCreateArchiveTable[] =
    "CREATE TABLE archive (idx INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT, atime INTEGER, mtime INTEGER, "
    "size INTEGER)";
// The misspelt column type is part of the stored schema that other
// versions of the module read.
constexpr char kCreateEntryTable[] =
    "CREATE TABLE entry (aidx INTERGER, idx INTEGER, size INTEGER, completed INTEGER, CONSTRAINT pkey PRIMARY "
    "KEY (aidx, idx) )";

// Version 1 to 2: the archive rows get the archive's status; only complete
// entries (completed = 1 in version 1) stay, and are marked so anew.
constexpr char kAddArchiveMtime[] = "ALTER TABLE archive ADD COLUMN mtime INTEGER";
constexpr char kAddArchiveSize[] = "ALTER TABLE archive ADD COLUMN size INTEGER";
constexpr char kVersion1IncompleteRows[] =
    "SELECT rowid, aidx, idx, size, completed FROM entry WHERE completed <> 1";
constexpr char kVersion1MarkComplete[] = "UPDATE entry SET completed = 0";

// The check at open (Validate).
constexpr char kAllArchives[] = "SELECT idx, path, mtime, size FROM archive";
constexpr char kRowsOfArchive[] = "SELECT rowid, aidx, idx, size, completed FROM entry WHERE aidx = ?";
constexpr char kRowsOfNoArchive[] =
    "SELECT rowid, aidx, idx, size, completed FROM entry WHERE aidx NOT IN (SELECT idx FROM archive)";
constexpr char kDeleteArchivesWithoutEntries[] = "DELETE FROM archive WHERE idx NOT IN (SELECT aidx FROM entry)";

// The user's clear (EmptyIndexAndFiles).
constexpr char kDeleteAllEntries[] = "DELETE FROM entry";
constexpr char kDeleteAllArchives[] = "DELETE FROM archive";
// After a repair: whether the index holds any entry (RemoveFilesIfNoEntries).
constexpr char kCountEntries[] = "SELECT COUNT(*) FROM entry";

// ---- The statements of every call (prepared once, in Statements) ----

// Archives.
constexpr char kArchiveOfKey[] = "SELECT idx FROM archive WHERE path = ? AND mtime = ? AND size = ?";
constexpr char kInsertArchive[] = "INSERT INTO archive (path, atime, mtime, size) VALUES (?, 0, ?, ?)";
constexpr char kDeleteArchiveIfEmpty[] = "DELETE FROM archive WHERE idx NOT IN (SELECT aidx FROM entry) AND idx = ?";

// Questions by key.
constexpr char kCountComplete[] =
    "SELECT COUNT(*) FROM entry WHERE aidx = (SELECT idx FROM archive WHERE path = ? AND mtime = ? AND size = ?) "
    "AND idx = ? AND completed = 0";
constexpr char kCountEntry[] =
    "SELECT COUNT(*) FROM entry WHERE aidx = (SELECT idx FROM archive WHERE path = ? AND mtime = ? AND size = ?) "
    "AND idx = ?";
constexpr char kCompleteIndices[] =
    "SELECT idx FROM entry WHERE aidx = (SELECT idx FROM archive WHERE path = ? AND mtime = ? AND size = ?) AND "
    "completed = 0";
constexpr char kCompleteSize[] =
    "SELECT size FROM entry WHERE aidx = (SELECT idx FROM archive WHERE path = ? AND mtime = ? AND size = ?) AND "
    "idx = ? AND completed = 0";
constexpr char kSumSize[] = "SELECT sum(size) FROM entry";

// Entry rows (the row helpers' columns).
constexpr char kEntryOfKey[] =
    "SELECT rowid, aidx, idx, size, completed FROM entry WHERE aidx = (SELECT idx FROM archive WHERE path = ? AND "
    "mtime = ? AND size = ?) AND idx = ?";
constexpr char kEntryOfArchive[] = "SELECT rowid, aidx, idx, size, completed FROM entry WHERE aidx = ? AND idx = ?";
constexpr char kEntryById[] = "SELECT rowid, aidx, idx, size, completed FROM entry WHERE rowid = ?";
constexpr char kIncompleteRowsOf[] =
    "SELECT rowid, aidx, idx, size, completed FROM entry WHERE aidx = ? AND completed <> 0";
constexpr char kOtherRunsRowsOf[] =
    "SELECT rowid, aidx, idx, size, completed FROM entry WHERE aidx = ? AND completed <> 0 AND completed <> ?";
// From the lowest index up: the order in which a purge takes them.
constexpr char kCompleteRowsOf[] =
    "SELECT rowid, aidx, idx, size, completed FROM entry WHERE aidx = ? AND completed = 0 ORDER BY idx";

// Changes of entry rows.
constexpr char kInsertEntry[] = "INSERT INTO entry (aidx, idx, size, completed) VALUES (?, ?, ?, ?)";
constexpr char kFinishEntry[] = "UPDATE entry SET size = ?, completed = ? WHERE rowid = ?";
constexpr char kUpdateSize[] = "UPDATE entry SET size = ? WHERE rowid = ?";
constexpr char kMarkCompleteOfRun[] =
    "UPDATE entry SET completed = 0 WHERE aidx = (SELECT idx FROM archive WHERE path = ? AND mtime = ? AND size = "
    "?) AND idx = ? AND completed = ? AND size = ?";
constexpr char kDeleteEntryById[] = "DELETE FROM entry WHERE rowid = ?";

// The purge and the cleanup of runs that are gone.
constexpr char kArchivesWithOtherRuns[] =
    "SELECT DISTINCT archive.idx, archive.path, archive.mtime, archive.size FROM archive, entry WHERE archive.idx = "
    "entry.aidx AND entry.completed <> 0 AND entry.completed <> ?";
// The least recently used archive but the current one that has complete
// entries.
constexpr char kPurgeVictim[] =
    "SELECT archive.idx FROM archive, entry WHERE archive.idx <> ? AND archive.idx = entry.aidx AND "
    "entry.completed = 0 GROUP BY archive.idx HAVING count(entry.idx) > 0 ORDER BY atime LIMIT 1";

// Binds a key to positions 1 to 3 of a statement that finds its archive by
// key (kArchiveOfKey, kInsertArchive and the questions by key).
inline orlo::sqlite::Statement& BindArchiveKey(orlo::sqlite::Statement& s, const ArchiveKey& key) {
  return s.Bind(1, key.path).Bind(2, key.mtime).Bind(3, key.size);
}

}  // namespace solid_cache::disk_sql

namespace solid_cache {

// The statements of every call, prepared once per open database and reused.
// Prepared only on the version 2 schema; one that cannot be prepared raises
// std::logic_error "not prepared" (the schema is not ours).
struct SolidCacheDisk::Statements {
  explicit Statements(orlo::sqlite::Connection& db)
      : archiveOfKey(db, disk_sql::kArchiveOfKey),
        insertArchive(db, disk_sql::kInsertArchive),
        deleteArchiveIfEmpty(db, disk_sql::kDeleteArchiveIfEmpty),
        countComplete(db, disk_sql::kCountComplete),
        countEntry(db, disk_sql::kCountEntry),
        completeIndices(db, disk_sql::kCompleteIndices),
        completeSize(db, disk_sql::kCompleteSize),
        sumSize(db, disk_sql::kSumSize),
        entryOfKey(db, disk_sql::kEntryOfKey),
        entryOfArchive(db, disk_sql::kEntryOfArchive),
        entryById(db, disk_sql::kEntryById),
        incompleteRowsOf(db, disk_sql::kIncompleteRowsOf),
        otherRunsRowsOf(db, disk_sql::kOtherRunsRowsOf),
        completeRowsOf(db, disk_sql::kCompleteRowsOf),
        insertEntry(db, disk_sql::kInsertEntry),
        finishEntry(db, disk_sql::kFinishEntry),
        updateSize(db, disk_sql::kUpdateSize),
        markCompleteOfRun(db, disk_sql::kMarkCompleteOfRun),
        deleteEntryById(db, disk_sql::kDeleteEntryById),
        archivesWithOtherRuns(db, disk_sql::kArchivesWithOtherRuns),
        purgeVictim(db, disk_sql::kPurgeVictim) {}

  orlo::sqlite::Statement archiveOfKey;
  orlo::sqlite::Statement insertArchive;
  orlo::sqlite::Statement deleteArchiveIfEmpty;
  orlo::sqlite::Statement countComplete;
  orlo::sqlite::Statement countEntry;
  orlo::sqlite::Statement completeIndices;
  orlo::sqlite::Statement completeSize;
  orlo::sqlite::Statement sumSize;
  orlo::sqlite::Statement entryOfKey;
  orlo::sqlite::Statement entryOfArchive;
  orlo::sqlite::Statement entryById;
  orlo::sqlite::Statement incompleteRowsOf;
  orlo::sqlite::Statement otherRunsRowsOf;
  orlo::sqlite::Statement completeRowsOf;
  orlo::sqlite::Statement insertEntry;
  orlo::sqlite::Statement finishEntry;
  orlo::sqlite::Statement updateSize;
  orlo::sqlite::Statement markCompleteOfRun;
  orlo::sqlite::Statement deleteEntryById;
  orlo::sqlite::Statement archivesWithOtherRuns;
  orlo::sqlite::Statement purgeVictim;
};

}  // namespace solid_cache
