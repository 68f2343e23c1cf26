/*
 * Wraps a SQLite connection, its prepared statements and a write transaction so that failed calls
 * surface as exceptions. Open installs WaitForLock as the busy handler, which stops waiting once a
 * wait has run out. Exec and Step call Answered on success, and that turns the waiting on again.
 * WriteTransaction sends its BEGIN, COMMIT and ROLLBACK through Exec, so they follow the same
 * rule.
 */
#include "solid_cache/sqlite_db.h"

#include <chrono>
#include <thread>

#include <sqlite3.h>

#include "solid_cache/sqlite_private_vfs.h"

namespace orlo::sqlite {

namespace {

[[noreturn]] void Raise(sqlite3* db, int code) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  throw sqlite_error(message != nullptr ? message : "unknown SQLite error", code);
}

}  // namespace

Connection::~Connection() {
  if (db_ != nullptr) sqlite3_close(db_);
}

// If closing the old database raises, it stays open and the new one is not tried. If the new one
// fails to open, the connection is left closed.
void Connection::Open(const std::string& utf8Name) {
  if (db_ != nullptr) Close();
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
  // The folder's index through the layer that opens only private files; a
  // temporary database has no name to plant anything at.
  const char* vfs = utf8Name.empty() ? nullptr : PrivateFilesVfs();
  if (!utf8Name.empty() && vfs == nullptr) throw sqlite_error("no file layer for the index", SQLITE_CANTOPEN);
  const int result = sqlite3_open_v2(utf8Name.c_str(), &db, flags, vfs);
  if (result != SQLITE_OK) {
    // The handle exists even on failure, to carry the message; it still
    // has to be closed.
    const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(result);
    // The message was copied first, because closing frees the buffer it lives in.
    sqlite3_close(db);
    throw sqlite_error(message, result);
  }
  // Errors now carry extended codes, which is why primaryCode masks the low byte:
  // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, SQLITE_BUSY.
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_handler(db, &Connection::WaitForLock, this);
  heldUp_.store(false);
  db_ = db;
}

int Connection::WaitForLock(void* connection, int count) {
  auto* self = static_cast<Connection*>(connection);
  const auto now = std::chrono::steady_clock::now();
  // SQLite passes how often it has already called the handler for this lock, so 0 marks a new
  // wait. Returning 0 makes the statement fail as busy; nonzero tries again.
  if (count == 0) self->busySince_ = now;
  if (self->heldUp_.load()) return 0;
  if (now - self->busySince_ >= std::chrono::milliseconds(kBusyTimeoutMs)) {
    self->heldUp_.store(true);
    return 0;
  }
  // The first ten calls sleep 1 ms to catch short locks, later ones 10 ms. The limit is measured
  // on the clock, not by adding up sleeps, so oversleeping counts towards it.
  std::this_thread::sleep_for(std::chrono::milliseconds(count < 10 ? 1 : 10));
  return 1;
}

void Connection::Close() {
  if (db_ == nullptr) return;
  const int result = sqlite3_close(db_);
  if (result != SQLITE_OK) Raise(db_, result);
  db_ = nullptr;
}

// With several statements in `sql`, the first failure stops the rest; outside a transaction, those
// before it stay done.
void Connection::Exec(const std::string& sql) {
  if (db_ == nullptr) throw sqlite_error("no database is open", SQLITE_MISUSE);
  char* message = nullptr;
  const int result = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (result == SQLITE_OK) {
    Answered();
    return;
  }
  // Copied before the free below, which releases SQLite's own buffer and accepts null.
  const std::string text = message != nullptr ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  throw sqlite_error(text, result);
}

std::int64_t Connection::LastInsertRowid() const {
  return db_ != nullptr ? static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_)) : 0;
}

int Connection::Changes() const { return db_ != nullptr ? sqlite3_changes(db_) : 0; }

void Connection::EmptyInPlace() {
  if (db_ == nullptr) throw sqlite_error("no database is open", SQLITE_MISUSE);
  // SQLite's own way of resetting a database in place: VACUUM with the
  // reset switch on truncates the file under an exclusive lock.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_RESET_DATABASE, 1, nullptr);
  // Turns the switch off even when VACUUM raises; left on, a later VACUUM on this connection would
  // empty the database again.
  struct SwitchOff {
    sqlite3* db;
    ~SwitchOff() { sqlite3_db_config(db, SQLITE_DBCONFIG_RESET_DATABASE, 0, nullptr); }
  } switchOff{db_};
  Exec("VACUUM");
}

// Takes the write lock before any change is made. If this raises, the destructor does not run, so
// nothing is committed for a transaction that never began.
WriteTransaction::WriteTransaction(Connection& db) : db_(db) { db_.Exec("BEGIN IMMEDIATE"); }

WriteTransaction::~WriteTransaction() {
  if (!open_) return;
  // An exception leaving a destructor would end the process, so a failed commit is swallowed here;
  // a caller that must know calls Commit itself.
  try {
    Commit();
  } catch (const sqlite_error&) {
    // Ended all the same (rolled back).
  }
}

void WriteTransaction::Commit() {
  // Cleared first, so the destructor does not commit a second time even when this raises.
  open_ = false;
  try {
    db_.Exec("COMMIT");
  } catch (const sqlite_error&) {
    try {
      // A COMMIT that fails as busy leaves the transaction open, and the next BEGIN would then
      // fail.
      db_.Exec("ROLLBACK");
    } catch (const sqlite_error&) {
      // No transaction is left open either way.
    }
    // Rethrows the COMMIT error, not one from the ROLLBACK.
    throw;
  }
}

std::string Connection::LastMessage() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "no database is open"; }

Statement::Statement(Connection& db, const char* sql) : db_(db) {
  // Empty SQL or a lone comment prepares without error but yields a null statement, hence the last
  // test.
  if (db.handle() == nullptr ||
      sqlite3_prepare_v2(db.handle(), sql, -1, &statement_, nullptr) != SQLITE_OK || statement_ == nullptr) {
    // The destructor does not run when the constructor throws, so the statement is released here;
    // null is allowed.
    sqlite3_finalize(statement_);
    throw std::logic_error("not prepared");
  }
}

Statement::~Statement() { sqlite3_finalize(statement_); }

// SQLite refuses to bind to a statement that was stepped and not reset, so Reset comes before the
// next round of binds.
Statement& Statement::Bind(int position, const std::string& text) {
  const int result = sqlite3_bind_text(statement_, position, text.data(), static_cast<int>(text.size()),
                                       SQLITE_TRANSIENT);
  if (result != SQLITE_OK) Raise(db_.handle(), result);
  return *this;
}

Statement& Statement::Bind(int position, std::int64_t value) {
  const int result = sqlite3_bind_int64(statement_, position, static_cast<sqlite3_int64>(value));
  if (result != SQLITE_OK) Raise(db_.handle(), result);
  return *this;
}

bool Statement::Step() {
  const int result = sqlite3_step(statement_);
  // Either result shows the database was reached. An error leaves the flag alone, so after a wait
  // that ran out the next statement still gives up at once.
  if (result == SQLITE_ROW || result == SQLITE_DONE) db_.Answered();
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  Raise(db_.handle(), result);
}

void Statement::Run() {
  while (Step()) {
  }
}

int Statement::ColumnInt(int column) const { return sqlite3_column_int(statement_, column); }

std::int64_t Statement::ColumnInt64(int column) const {
  return static_cast<std::int64_t>(sqlite3_column_int64(statement_, column));
}

std::string Statement::ColumnText(int column) const {
  // The text is fetched before the length, because the conversion to text can change the byte
  // count. Using that length keeps any zero bytes inside the value.
  const unsigned char* text = sqlite3_column_text(statement_, column);
  const int length = sqlite3_column_bytes(statement_, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

bool Statement::ColumnIsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

void Statement::Reset() {
  // The result repeats the last step's error, which was reported then.
  sqlite3_reset(statement_);
  // A reset alone keeps the old parameters; cleared, one that is not bound next time reads as NULL
  // instead of the previous caller's value.
  sqlite3_clear_bindings(statement_);
}

}  // namespace orlo::sqlite
