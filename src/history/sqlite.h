#pragma once
// Small owners over SQLite's C API: one connection, its prepared statements
// and a transaction that rolls back unless committed. Every failure throws
// SqliteError with SQLite's own words; values are always bound, never
// written into the statement's text.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vellomi::history {

struct SqliteError : OSError {
  SqliteError(int code, std::string const& what) : OSError(what), code(code) {}
  int code;  // SQLite's primary result code
};

class Statement;

class Database {
 public:
  // Opens (and creates when missing) the file; throws SqliteError.
  explicit Database(std::filesystem::path const& file);
  ~Database();
  Database(Database const&) = delete;
  Database& operator=(Database const&) = delete;

  // Runs statements that take no values (the schema, pragmas).
  void exec(char const* sql);
  Statement prepare(std::string_view sql);
  std::int64_t last_insert_id() const;
  int changes() const;
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement(Statement const&) = delete;
  Statement& operator=(Statement const&) = delete;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  // Positions count from 1, as in SQLite.
  Statement& bind(int at, std::string_view text);
  Statement& bind(int at, std::int64_t value);
  Statement& bind(int at, double value);
  // True while a row is at hand; false when done.
  bool step();
  // Runs a statement that gives no rows.
  void run();
  // For running the same statement again with other values.
  void reset();

  std::string text(int column) const;  // columns count from 0
  std::int64_t integer(int column) const;
  double real(int column) const;

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  void check(int rc) const;
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// BEGIN IMMEDIATE on construction; ROLLBACK on leaving unless committed.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(Transaction const&) = delete;
  Transaction& operator=(Transaction const&) = delete;
  void commit();

 private:
  Database& db_;
  bool done_ = false;
};

}  // namespace vellomi::history
