#pragma once
// An open, key-validated SQLCipher connection and its prepared statements.
// A connection is used by one thread at a time. One handed out by a
// DbConnectionPool goes back to its pool when dropped, so the ~120 ms key
// derivation of a fresh keyed open is paid once per database, not per operation.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zyq {

class DbConnectionShelf;  // the idle side of a DbConnectionPool
class DbStatementCache;   // the statements a connection keeps prepared

class DbStatement {
 public:
  DbStatement() = default;
  DbStatement(DbStatement&& other) noexcept;
  DbStatement& operator=(DbStatement&& other) noexcept;
  DbStatement(const DbStatement&) = delete;
  DbStatement& operator=(const DbStatement&) = delete;
  ~DbStatement();

  // Parameters are 1-based (?1, ?2 ...). A failed bind is reported by the next step().
  DbStatement& bind_text(int index, std::string_view value);
  // bind_text without a copy: the text must stay in place until the statement has stepped
  // and is rebound or finalized.
  DbStatement& bind_text_in_place(int index, std::string_view value);
  DbStatement& bind_int64(int index, std::int64_t value);
  DbStatement& bind_double(int index, double value);
  DbStatement& bind_null(int index);
  DbStatement& bind_opt_text(int index, const std::optional<std::string>& value);
  DbStatement& bind_opt_int64(int index, std::optional<std::int64_t> value);
  DbStatement& bind_opt_double(int index, std::optional<double> value);

  // true while a row is available; false when the statement has finished.
  Result<bool> step();
  // Steps a statement that returns no rows (or ignores them) to its end.
  Status run();
  // Makes the statement ready to run again; bindings are kept until rebound.
  void reset();

  // Columns are 0-based.
  int column_count() const;
  bool is_null(int column) const;
  std::string text(int column) const;
  std::optional<std::string> opt_text(int column) const;
  std::int64_t int64(int column) const;
  std::optional<std::int64_t> opt_int64(int column) const;
  double real(int column) const;
  std::optional<double> opt_real(int column) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class DbConnection;
  DbStatement(sqlite3_stmt* stmt, sqlite3* db, std::weak_ptr<DbStatementCache> cache,
              sqlite3_stmt** slot)
      : stmt_(stmt), db_(db), cache_(std::move(cache)), slot_(slot) {}
  void note_bind(int rc);
  // Back to the connection's cache while it lives, else finalized.
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  std::weak_ptr<DbStatementCache> cache_;
  sqlite3_stmt** slot_ = nullptr;
  int bind_rc_ = 0;
};

class DbConnection {
 public:
  DbConnection() = default;
  DbConnection(DbConnection&& other) noexcept;
  DbConnection& operator=(DbConnection&& other) noexcept;
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;
  ~DbConnection();

  bool is_open() const { return db_ != nullptr; }
  const std::filesystem::path& path() const { return path_; }
  sqlite3* handle() const { return db_; }

  // Runs a batch of ';'-separated statements; the engine's error text on failure.
  Status exec(std::string_view sql);
  // A statement of the connection's cache when one of this text is idle (reset, no
  // bindings), else a new one that goes into the cache when dropped.
  Result<DbStatement> prepare(std::string_view sql);
  // Prepares, binds nothing and reads the first column of the first row as an integer.
  Result<std::int64_t> query_int64(std::string_view sql);

  // false while a transaction is open on this connection.
  bool autocommit() const;
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // The engine's current error text for this connection.
  std::string last_error() const;

  // Closes now instead of returning to a pool.
  void close();

  // Copies what the write-ahead log holds into the database file (as far as no reader
  // needs the log), so the main file holds the data after a large write.
  Status checkpoint();

  // Takes ownership of an open engine handle.
  static DbConnection adopt(sqlite3* db, std::filesystem::path path);

 private:
  friend class DbConnectionPool;
  DbConnection(sqlite3* db, std::filesystem::path path,
               std::shared_ptr<DbStatementCache> statements)
      : db_(db), path_(std::move(path)), statements_(std::move(statements)) {}
  void release();

  sqlite3* db_ = nullptr;
  std::filesystem::path path_;
  std::shared_ptr<DbStatementCache> statements_;
  std::weak_ptr<DbConnectionShelf> shelf_;
  std::string shelf_key_;
};

}  // namespace zyq
