// A small layer over SQLite for the disk tier's index database: a connection,
// prepared statements with positional parameters, and one exception type
// that carries the database's own message.
//
// Invariants kept here:
// - A Connection is open or closed; every Statement of it must be gone
//   before it closes (an unfinalized statement makes the close fail).
// - A Statement is always prepared: one that cannot be prepared is never
//   made (its constructor raises std::logic_error "not prepared").
// - A statement that finds the database locked by another process waits for
//   it (the busy timeout) before it reports SQLITE_BUSY. Once a wait of the
//   connection has run out, its later statements give up at once until one
//   of them gets through: a process that holds the lock and does not move
//   (stopped, frozen in a debugger) costs one wait, not one per statement.
//
// Nothing here takes a lock: a connection is opened in SQLite's serialized
// mode, but a Statement is one cursor, and its bind-step-read-reset run must
// not be interleaved with another thread's; the owner orders them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace orlo::sqlite {

class sqlite_error : public std::runtime_error {
 public:
  // `code` is SQLite's (extended) result code; 0 when none applies.
  sqlite_error(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }
  // The primary result code (SQLITE_BUSY, SQLITE_NOTADB, ...).
  int primaryCode() const { return code_ & 0xFF; }

 private:
  int code_;
};

class Connection {
 public:
  // How long a statement waits for another process's lock on the database.
  static constexpr int kBusyTimeoutMs = 3000;

  Connection() = default;
  ~Connection();  // closes; a failure there is ignored
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens (creating it when absent) the database of the UTF-8 file name; an
  // empty name is a private temporary database. A link in the file's place
  // is refused. Closes the one open before. Raises sqlite_error when the
  // file cannot be opened. SQLite opens lazily: a file that is no database
  // is found out by the first statement.
  void Open(const std::string& utf8Name);
  // Raises sqlite_error when the connection cannot be closed (a statement
  // of it still exists); it then stays open.
  void Close();
  bool isOpen() const { return db_ != nullptr; }

  // Runs a whole statement (or several, separated by ';'), discarding any
  // rows. Raises sqlite_error on failure.
  void Exec(const std::string& sql);
  // The rowid of the last row inserted through this connection.
  std::int64_t LastInsertRowid() const;
  // Rows changed by the last INSERT, UPDATE or DELETE of this connection.
  int Changes() const;
  // Empties the database file in place, whatever its state (also when it
  // is damaged or no database at all), under the file's own write lock:
  // every process that has it open goes on with the same, now empty, file.
  // Not inside a transaction. Raises sqlite_error.
  void EmptyInPlace();

  sqlite3* handle() const { return db_; }
  // The database's message for its last error.
  std::string LastMessage() const;

  // A statement got through: the next one that finds the database locked
  // waits for it again.
  void Answered() { heldUp_.store(false); }

 private:
  // SQLite's busy handler: waits in short steps up to the busy timeout.
  static int WaitForLock(void* connection, int count);

  sqlite3* db_ = nullptr;
  std::atomic<bool> heldUp_{false};  // the last wait ran out
  std::chrono::steady_clock::time_point busySince_;  // of the wait under way (the connection's mutex held)
};

class Statement {
 public:
  // Prepares `sql` on the open connection; raises std::logic_error
  // "not prepared" when it cannot be prepared (no such table, bad SQL, no
  // connection).
  Statement(Connection& db, const char* sql);
  ~Statement();  // finalizes
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Positions count from 1, in the order of the question marks. The text is
  // copied; its bytes are stored as they are.
  Statement& Bind(int position, const std::string& text);
  Statement& Bind(int position, std::int64_t value);

  // True when a row is ready to be read, false when the statement is done.
  // Raises sqlite_error on failure (the statement must then be reset).
  bool Step();
  // Steps until done; raises sqlite_error on failure.
  void Run();

  // Columns count from 0 and are read while a row is ready. NULL reads as 0
  // or as empty text.
  int ColumnInt(int column) const;
  std::int64_t ColumnInt64(int column) const;
  std::string ColumnText(int column) const;
  bool ColumnIsNull(int column) const;

  // Makes the statement ready to run again and clears its parameters.
  void Reset();

 private:
  Connection& db_;
  sqlite3_stmt* statement_ = nullptr;
};

// The database's write lock from BEGIN IMMEDIATE to the end of the scope:
// a change made of several statements is one transaction, which no other
// process sees half done (readers see it before or after; writers wait for
// it, up to the busy timeout). What was done is committed when the scope
// ends, however it ends: each step of a change leaves the index consistent
// on its own, and a process killed before the commit leaves nothing of it.
class WriteTransaction {
 public:
  // Raises sqlite_error (SQLITE_BUSY when the lock was not had within the
  // busy timeout).
  explicit WriteTransaction(Connection& db);
  ~WriteTransaction();  // commits; a failure there ends it with ROLLBACK
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  // Raises sqlite_error.
  void Commit();

 private:
  Connection& db_;
  bool open_ = true;
};

// Resets a reused statement when the scope ends, however it ends, so that
// the next caller finds it ready and no read lock outlives the call.
class ResetOnExit {
 public:
  explicit ResetOnExit(Statement& statement) : statement_(statement) {}
  ~ResetOnExit() { statement_.Reset(); }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  Statement& statement_;
};

}  // namespace orlo::sqlite
