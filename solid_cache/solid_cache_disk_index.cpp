// The life of the disk tier's index database ("tavu_s.db" in the cache
// folder): the private temporary database before the first folder, the
// open with its schema (made, checked or migrated), the check of what it
// holds against the archives, the recovery of a damaged or foreign index,
// the reopen of one taken away under its name, the user's clear, and the
// move of the cache to another folder.
//
// Invariants kept here:
// - One index per folder, ever: no process deletes or replaces the
//   database file. A damaged or foreign one is emptied in place under its
//   own write lock (with the cache files of its rows, whose names nobody
//   knows any more), so every process that has it open goes on with the
//   same file.
// - The schema is read, made or migrated in one write transaction, and so
//   is the check at open and the clear: a second process never sees half of
//   any of them.
// - Errors that say the database is busy, read-only or out of reach say
//   nothing about the file: it is kept as it is, and the tier stays
//   unusable for now (questions answer "absent", stores keep nothing).
// - An index that a statement finds damaged while the tier runs is opened
//   anew as at the first open (RecoverIfDamaged), under its write lock: a
//   process that comes late, after another one made it afresh and stored
//   into it, keeps what it finds.
// - A process whose index was taken away under the folder's name opens the
//   folder's present one before it stores anything (EnsureCurrentIndex) or
//   serves anything (the read answers IndexReplaced).
// - The statements are prepared on the schema they were made for, inside
//   the transaction that made or checked it, and are gone before the
//   connection closes.
#include <sqlite3.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/cache_folder.h"
#include "platform/files.h"
#include "platform/private_files.h"
#include "platform/text.h"
#include "solid_cache/solid_cache_disk.h"
#include "solid_cache/solid_cache_disk_sql.h"
#include "solid_cache/sqlite_db.h"

namespace solid_cache {

namespace {

using orlo::sqlite::Connection;
using orlo::sqlite::sqlite_error;
using orlo::sqlite::Statement;
using orlo::sqlite::WriteTransaction;

constexpr char kDatabaseName[] = "tavu_s.db";
constexpr char kJournalSuffix[] = "-journal";

std::string Utf8FromAnsi(const std::string& ansi) {
  try {
    return platform::FromUtf16(platform::ToUtf16(ansi, platform::CodePage::Ansi), platform::CodePage::Utf8);
  } catch (const std::runtime_error&) {
    throw sqlite_error("the cache folder's name is not text of the code page: " + ansi, SQLITE_CANTOPEN);
  }
}

// What the database's own errors say of the file: damaged, or not a cache
// index of ours (a schema statement failed). Anything else (busy, locked,
// read-only, no memory, no access, a full disk) says nothing of the file,
// which is then kept as it is.
bool SaysDamaged(int primaryCode) {
  switch (primaryCode) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_ERROR:
    case SQLITE_SCHEMA:
    case SQLITE_MISMATCH:
    case SQLITE_FORMAT:
    case SQLITE_RANGE:
      return true;
    default:
      return false;
  }
}

// The first column of the first row of a statement run once.
std::int64_t SingleInt64(Connection& db, const char* sql) {
  Statement statement(db, sql);
  return statement.Step() ? statement.ColumnInt64(0) : 0;
}

}  // namespace

SolidCacheDisk::SolidCacheDisk() : db_(std::make_unique<Connection>()) { OpenTemporary(); }

SolidCacheDisk::~SolidCacheDisk() {
  statements_.reset();
  db_.reset();
}

// ---- Which file the index is ----

bool SolidCacheDisk::IndexIsCurrent() {
  if (!platform::kOpenFilesMayBeReplaced || folder_.empty()) return true;
  platform::FileIdentity now;
  const std::u16string path = platform::ToUtf16(folder_ + kDatabaseName, platform::CodePage::Ansi);
  return platform::QueryFileIdentity(path, &now) && now.volume == indexVolume_ && now.file == indexFile_;
}

// For changes (exclusive hold): the folder's index is the one written to.
bool SolidCacheDisk::EnsureCurrentIndex() {
  if (IndexIsCurrent()) return true;
  try {
    CloseQuietly();
    OpenFolderDatabase(false);
  } catch (const std::exception&) {
    return false;
  }
  return usable_;
}

void SolidCacheDisk::ReopenIfReplaced() {
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (usable_) EnsureCurrentIndex();
}

// ---- Opening and closing ----

void SolidCacheDisk::OpenTemporary() {
  try {
    db_->Open("");
  } catch (const sqlite_error&) {
    // Only memory can be short here; the tier is unusable either way.
  }
}

void SolidCacheDisk::CloseQuietly() {
  statements_.reset();
  try {
    db_->Close();
  } catch (const sqlite_error&) {
    // Nothing of ours is left open on it; there is nothing more to do.
  }
}

void SolidCacheDisk::CloseDatabase() {
  statements_.reset();
  try {
    db_->Close();
  } catch (const sqlite_error&) {
    // The connection stays open in the old folder, ready as before.
    if (usable_) {
      try {
        statements_ = std::make_unique<Statements>(*db_);
      } catch (const std::logic_error&) {
        usable_ = false;
      }
    }
    throw;
  }
}

// Inside InitSchema's write transaction, with the statements prepared: the
// drop of the rows that do not stay uses them. The archive rows stay as
// they are (they know no status; the check at open passes them over).
void SolidCacheDisk::MigrateFromVersion1() {
  Statement incomplete(*db_, disk_sql::kVersion1IncompleteRows);
  DropRows(CollectRows(incomplete), EmptiedArchive::Keep);
  db_->Exec(disk_sql::kVersion1MarkComplete);
  db_->Exec(disk_sql::kSetUserVersion2);
}

// The schema is read, made or migrated in one write transaction: a second
// process opening a new folder at the same moment waits for it and finds
// the finished schema, never half of it.
void SolidCacheDisk::InitSchema() {
  // A rollback journal, kept between transactions: without one, a process
  // killed in the middle of a commit leaves the pages of half of it in the
  // file (an index that disagrees with its table, found only by a full
  // check); with it, the next process to open the file rolls the commit
  // back. Not synchronised: the cache is disposable when the machine itself
  // goes down, not when a host is killed.
  db_->Exec(disk_sql::kJournalPersist);
  db_->Exec(disk_sql::kSynchronousOff);
  db_->Exec(disk_sql::kTempStoreInMemory);
  // The first read of the file: one that is no database fails here with
  // the database's own code (SQLITE_NOTADB, SQLITE_BUSY, ...).
  WriteTransaction transaction(*db_);
  const std::int64_t version = SingleInt64(*db_, disk_sql::kUserVersion);
  if (version <= 0) {
    // Before the first table: it fixes the new database's encoding.
    db_->Exec(disk_sql::kSetEncodingUtf8);
    db_->Exec(disk_sql::kSetUserVersion2);
    db_->Exec(disk_sql::kCreateArchiveTable);
    db_->Exec(disk_sql::kCreateEntryTable);
  } else {
    {
      Statement encoding(*db_, disk_sql::kEncoding);
      if (encoding.Step() && encoding.ColumnText(0) != "UTF-8")
        throw sqlite_error("the cache database is not UTF-8", SQLITE_NOTADB);
    }
    {
      // The whole check, indexes against their tables too. The journal
      // undoes a commit that a killed process left half done, but not what
      // reached the file without one: a commit of a module that kept no
      // journal (older versions), or pages of a commit lost when the machine
      // went down (writes are not synchronised). Such a file can hold an
      // index page from before the commit, which quick_check does not see
      // and which makes later changes fail.
      Statement check(*db_, disk_sql::kIntegrityCheck);
      if (check.Step() && check.ColumnText(0) != "ok")
        throw sqlite_error("the cache database is damaged: " + check.ColumnText(0), SQLITE_CORRUPT);
    }
    if (version == 1) {
      db_->Exec(disk_sql::kAddArchiveMtime);
      db_->Exec(disk_sql::kAddArchiveSize);
    }
  }
  statements_ = std::make_unique<Statements>(*db_);
  if (version == 1) MigrateFromVersion1();
  transaction.Commit();
}

// Archives whose file has changed or gone since their entries were made
// lose the entries and their files; entries no archive owns go, and so do
// archives without entries. One transaction: another process's new archive
// row is never seen before its first entry.
void SolidCacheDisk::Validate() {
  WriteTransaction transaction(*db_);
  std::vector<std::int64_t> stale;
  {
    Statement s(*db_, disk_sql::kAllArchives);
    while (s.Step()) {
      const std::int64_t mtime = s.ColumnInt64(2);
      const std::int64_t size = s.ColumnInt64(3);
      if (mtime == 0 && size == 0) continue;  // migrated rows know no status
      platform::FileStatus status;
      const std::string path = s.ColumnText(1);
      if (platform::QueryFileStatus(path, &status)) {
        const ArchiveKey now = ArchiveKeyFrom(path, status);
        if (now.valid && now.mtime == mtime && now.size == size) continue;
      }
      stale.push_back(s.ColumnInt64(0));
    }
  }
  std::vector<EntryRow> rows;
  {
    Statement ofArchive(*db_, disk_sql::kRowsOfArchive);
    for (const std::int64_t aidx : stale) {
      const std::vector<EntryRow> more = CollectRows(ofArchive.Bind(1, aidx));
      rows.insert(rows.end(), more.begin(), more.end());
    }
    Statement ofNoArchive(*db_, disk_sql::kRowsOfNoArchive);
    const std::vector<EntryRow> orphans = CollectRows(ofNoArchive);
    rows.insert(rows.end(), orphans.begin(), orphans.end());
  }
  DropRows(rows);
  db_->Exec(disk_sql::kDeleteArchivesWithoutEntries);
  transaction.Commit();
}

void SolidCacheDisk::OpenAndPrepare(const std::string& utf8Name, bool validate) {
  if (!db_->isOpen()) db_->Open(utf8Name);
  InitSchema();
  if (validate) Validate();
  platform::FileIdentity identity;
  const std::u16string path = platform::ToUtf16(folder_ + kDatabaseName, platform::CodePage::Ansi);
  if (platform::QueryFileIdentity(path, &identity)) {
    indexVolume_ = identity.volume;
    indexFile_ = identity.file;
  }
  usable_ = true;
}

// ---- Emptying ----

// The user's clear: every row and every cache file of the folder go in one
// transaction, so that no other process adds a row (and makes its file)
// halfway; the index itself stays the same file.
void SolidCacheDisk::EmptyIndexAndFiles() {
  WriteTransaction transaction(*db_);
  for (const std::string& name : platform::ListFolderFiles(folder_)) {
    if (IsCacheFileName(name)) platform::RemoveFile(folder_ + name);
  }
  db_->Exec(disk_sql::kDeleteAllEntries);
  db_->Exec(disk_sql::kDeleteAllArchives);
  transaction.Commit();
}

// The damaged or foreign index emptied in place and made afresh, with the
// cache files of its rows, whose names nobody knows any more.
void SolidCacheDisk::EmptyInPlaceAndPrepare(const std::string& utf8Name) {
  // A connection of its own for the reset: one that has read the old file
  // keeps what it read of it (its text encoding among them).
  CloseQuietly();
  db_->Open(utf8Name);
  db_->EmptyInPlace();
  db_->Close();
  OpenAndPrepare(utf8Name, false);
  EmptyIndexAndFiles();
}

// Errors that say the database is busy, read-only or out of reach say
// nothing about the file: it is kept, and the tier stays unusable for now.
// One that is damaged or not ours in schema is emptied in place, never
// deleted: another process may have it open, and must go on with the same
// index as this one.
void SolidCacheDisk::OpenFolderDatabase(bool validate) {
  usable_ = false;
  {
    std::lock_guard<std::mutex> known(knownRowsLock_);
    knownRows_.clear();
  }
  std::string utf8Name;
  try {
    utf8Name = Utf8FromAnsi(folder_ + kDatabaseName);
  } catch (const sqlite_error&) {
    OpenTemporary();
    throw;
  }
  if (!platform::EnsurePrivateFile(folder_ + kDatabaseName)) {
    OpenTemporary();
    throw sqlite_error("the cache folder's index is not a file of this user's: " + folder_ + kDatabaseName,
                       SQLITE_CANTOPEN);
  }
  try {
    db_->Close();
    OpenAndPrepare(utf8Name, validate);
    return;
  } catch (const sqlite_error& error) {
    statements_.reset();
    if (!SaysDamaged(error.primaryCode())) {
      CloseQuietly();
      OpenTemporary();
      throw;
    }
  } catch (const std::logic_error&) {
    // A statement of ours could not be prepared: not our schema.
    statements_.reset();
  }
  try {
    EmptyInPlaceAndPrepare(utf8Name);
  } catch (const std::exception& error) {
    CloseQuietly();
    OpenTemporary();
    if (const auto* sqlite = dynamic_cast<const sqlite_error*>(&error)) throw *sqlite;
    throw sqlite_error(error.what(), SQLITE_ERROR);
  }
}

bool SolidCacheDisk::ShowsDamage(const std::exception& error) {
  const auto* sqlite = dynamic_cast<const sqlite_error*>(&error);
  if (sqlite == nullptr) return false;
  switch (sqlite->primaryCode()) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return true;
    case SQLITE_ERROR: {
      // A statement prepared on our schema that no longer finds it: the
      // file was cut to nothing, or a table of it dropped.
      const std::string message = sqlite->what();
      return message.rfind("no such table", 0) == 0 || message.rfind("no such column", 0) == 0;
    }
    default:
      return false;
  }
}

// The index emptied in another way than ours (cut to nothing, made afresh
// by an older module) names no cache file any more: they go, in one write
// transaction, as in the user's clear. One that holds entries again (made
// afresh and filled by another process meanwhile) keeps them and their files.
void SolidCacheDisk::RemoveFilesIfNoEntries() {
  WriteTransaction transaction(*db_);
  if (SingleInt64(*db_, disk_sql::kCountEntries) != 0) return;
  for (const std::string& name : platform::ListFolderFiles(folder_)) {
    if (IsCacheFileName(name)) platform::RemoveFile(folder_ + name);
  }
  transaction.Commit();
}

// Never straight to an emptying: another process may have found the damage
// first and made the index afresh, and it is checked again under its write
// lock by the open (the schema made when it is empty, the file emptied in
// place when it is still damaged).
bool SolidCacheDisk::RecoverIfDamaged(const std::exception& error) {
  if (!ShowsDamage(error)) return false;
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (!usable_ || folder_.empty()) return false;
  try {
    CloseQuietly();
    OpenFolderDatabase(false);
    RemoveFilesIfNoEntries();
  } catch (const std::exception&) {
    // Busy or out of reach: unusable for now, as after a failed open.
    if (!usable_) return false;
  }
  return usable_;
}

// ---- The folder ----

void SolidCacheDisk::SetFolder(const std::string& folder) {
  std::lock_guard<std::mutex> guard(statementsLock_);
  const std::string wanted = config::FolderWithSeparator(folder);
  // An unusable folder is tried again: it may have been made meanwhile.
  if (wanted == folder_ && usable_) return;
  CloseDatabase();
  usable_ = false;
  platform::FileStatus inTheWay;
  if (!folder_.empty() && folder_ != wanted && !platform::QueryFileStatus(wanted + kDatabaseName, &inTheWay)) {
    // Failed moves are not reported: what stays behind is not found. A
    // process still on the old folder finds its index gone from there and
    // opens that folder's anew. Only the user's own plain files move, and
    // never over a name in the new folder that is not one of them. The
    // journal and the cache files follow the index only: beside another
    // index they would be another index's rows and pages. A folder that
    // holds an index already (another process's cache, or one used before)
    // is taken as it is, and nothing moves into it.
    if (platform::MovePrivateFile(folder_ + kDatabaseName, wanted + kDatabaseName)) {
      platform::MovePrivateFile(folder_ + kDatabaseName + kJournalSuffix, wanted + kDatabaseName + kJournalSuffix);
      for (const std::string& name : platform::ListFolderFiles(folder_)) {
        if (IsCacheFileName(name)) platform::MovePrivateFile(folder_ + name, wanted + name);
      }
    }
  }
  folder_ = wanted;
  OpenFolderDatabase(true);
}

void SolidCacheDisk::Reset() {
  std::lock_guard<std::mutex> guard(statementsLock_);
  {
    std::lock_guard<std::mutex> known(knownRowsLock_);
    knownRows_.clear();
  }
  if (folder_.empty()) return;
  if (!usable_ || !IndexIsCurrent()) {
    CloseQuietly();
    OpenFolderDatabase(false);
  }
  try {
    EmptyIndexAndFiles();
  } catch (const sqlite_error& error) {
    if (!SaysDamaged(error.primaryCode())) throw;
    // Damaged meanwhile: emptied in place and made afresh.
    usable_ = false;
    try {
      EmptyInPlaceAndPrepare(Utf8FromAnsi(folder_ + kDatabaseName));
    } catch (...) {
      CloseQuietly();
      OpenTemporary();
      throw;
    }
  }
}

}  // namespace solid_cache
