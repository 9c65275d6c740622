/*
 * Wraps an SQLite connection, its prepared statements and its transactions, so that destructors
 * release them and failed calls throw SqliteError. A statement is prepared, bound, then stepped
 * row by row or run to its end. The connection is opened without SQLite's own mutex, so callers
 * must serialise their use of it, as History does. Statements must be gone before their Database,
 * since sqlite3_close refuses while one is left.
 */
#include "history/sqlite.h"

#include <sqlite3.h>

#include "core/utf8_path.h"

namespace vellomi::history {
namespace {

// Keeps the primary code only: 267 (a corrupt virtual table) becomes 11, which History's
// constructor compares with.
[[noreturn]] void fail(sqlite3* db, int rc) {
  std::string what = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw SqliteError(rc & 0xff, "sqlite: " + what);
}

}  // namespace

Database::Database(std::filesystem::path const& file) {
  // SQLite takes UTF-8 names on every platform and spells them for the system itself.
  int rc = sqlite3_open_v2(path_to_utf8(file).c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string what = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    // A failed open can still leave a handle, and the destructor won't run after a throw here.
    sqlite3_close(db_);
    db_ = nullptr;
    throw SqliteError(rc & 0xff, "sqlite: " + what);
  }
  sqlite3_extended_result_codes(db_, 0);
  // Another program holding the file briefly (a backup tool) is waited for.
  sqlite3_busy_timeout(db_, 5000);
}

Database::~Database() { sqlite3_close(db_); }

void Database::exec(char const* sql) {
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(db_, rc);
}

Statement Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) fail(db_, rc);
  return Statement(db_, stmt);
}

std::int64_t Database::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }
int Database::changes() const { return sqlite3_changes(db_); }

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::check(int rc) const {
  if (rc != SQLITE_OK) fail(db_, rc);
}

Statement& Statement::bind(int at, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary may be bound.
  check(sqlite3_bind_text(stmt_, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bind(int at, std::int64_t value) {
  check(sqlite3_bind_int64(stmt_, at, value));
  return *this;
}

Statement& Statement::bind(int at, double value) {
  check(sqlite3_bind_double(stmt_, at, value));
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, rc);
}

void Statement::run() {
  while (step()) {
  }
  reset();
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string Statement::text(int column) const {
  // Fetched before the byte count, because this call may convert the value to UTF-8. NULL reads as
  // empty.
  auto const* p = reinterpret_cast<char const*>(sqlite3_column_text(stmt_, column));
  int n = sqlite3_column_bytes(stmt_, column);
  return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

// IMMEDIATE takes the write lock now, so waiting for another program happens here, not midway.
Transaction::Transaction(Database& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

// An early return or exception before commit ends here; a failed rollback is swallowed because
// destructors must not throw.
Transaction::~Transaction() {
  if (done_) return;
  try {
    db_.exec("ROLLBACK");
  } catch (...) {
  }
}

void Transaction::commit() {
  db_.exec("COMMIT");
  // Set only after COMMIT succeeds, so a failed one is still rolled back.
  done_ = true;
}

}  // namespace vellomi::history
