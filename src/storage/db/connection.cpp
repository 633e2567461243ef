/*
 * Wraps SQLite handles in move-only owners: DbConnection owns a database handle and its statement
 * cache, and DbStatement owns one prepared statement taken from that cache. A dropped statement
 * goes back to the cache while the cache lives and is otherwise finalized. A dropped connection
 * goes with its cache to its pool's shelf while the shelf lives and is otherwise closed. A failed
 * bind is held on the statement and reported by the next step, so binds can be chained without
 * checks.
 */
#include "storage/db/connection.h"

#include <sqlite3.h>

#include "storage/db/connection_shelf.h"
#include "storage/db/statement_cache.h"

namespace zyq {

namespace {

// The connection's message is preferred because it carries detail; without a handle, only the
// generic text for the code is available.
Error engine_error(sqlite3* db, int rc) {
  if (db) return Error(sqlite3_errmsg(db));
  return Error(sqlite3_errstr(rc));
}

}  // namespace

// ---- DbStatement ----

DbStatement::DbStatement(DbStatement&& other) noexcept
    : stmt_(other.stmt_),
      db_(other.db_),
      cache_(std::move(other.cache_)),
      slot_(other.slot_),
      bind_rc_(other.bind_rc_) {
  // Nulling the source's statement, connection and slot keeps its destructor from giving the same
  // statement back a second time.
  other.stmt_ = nullptr;
  other.db_ = nullptr;
  other.slot_ = nullptr;
}

DbStatement& DbStatement::operator=(DbStatement&& other) noexcept {
  if (this != &other) {
    // The statement held before the move is released first, so it returns to its cache or is
    // finalized instead of being lost.
    release();
    stmt_ = other.stmt_;
    db_ = other.db_;
    cache_ = std::move(other.cache_);
    slot_ = other.slot_;
    bind_rc_ = other.bind_rc_;
    other.stmt_ = nullptr;
    other.db_ = nullptr;
    other.slot_ = nullptr;
  }
  return *this;
}

DbStatement::~DbStatement() { release(); }

void DbStatement::release() {
  if (!stmt_) return;
  sqlite3_stmt* stmt = stmt_;
  // Cleared before the handoff, so a second release does nothing.
  stmt_ = nullptr;
  // The weak pointer fails once the connection's cache is gone, and the statement is then
  // finalized here.
  if (auto cache = cache_.lock()) {
    cache->give_back(slot_, stmt);
    return;
  }
  sqlite3_finalize(stmt);
}

void DbStatement::note_bind(int rc) {
  // Only the first failure is kept. Example: bind 1 fails with SQLITE_RANGE and bind 2 succeeds;
  // step() still reports the range error.
  if (rc != SQLITE_OK && bind_rc_ == SQLITE_OK) bind_rc_ = rc;
}

DbStatement& DbStatement::bind_text(int index, std::string_view value) {
  note_bind(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

DbStatement& DbStatement::bind_text_in_place(int index, std::string_view value) {
  note_bind(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8));
  return *this;
}

DbStatement& DbStatement::bind_int64(int index, std::int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

DbStatement& DbStatement::bind_double(int index, double value) {
  note_bind(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

DbStatement& DbStatement::bind_null(int index) {
  note_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

DbStatement& DbStatement::bind_opt_text(int index, const std::optional<std::string>& value) {
  // An empty optional binds NULL, not an empty string; the two optional forms below do the same.
  return value ? bind_text(index, *value) : bind_null(index);
}

DbStatement& DbStatement::bind_opt_int64(int index, std::optional<std::int64_t> value) {
  return value ? bind_int64(index, *value) : bind_null(index);
}

DbStatement& DbStatement::bind_opt_double(int index, std::optional<double> value) {
  return value ? bind_double(index, *value) : bind_null(index);
}

Result<bool> DbStatement::step() {
  // The statement is not executed. The pending error is cleared as it is reported, so the
  // following step runs normally.
  if (bind_rc_ != SQLITE_OK) {
    int rc = bind_rc_;
    bind_rc_ = SQLITE_OK;
    return engine_error(db_, rc);
  }
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return engine_error(db_, rc);
}

Status DbStatement::run() {
  // Rows are stepped over and discarded until SQLITE_DONE; the first error ends the loop and is
  // returned.
  for (;;) {
    ZYQ_TRY(bool row, step());
    if (!row) return ok_status();
  }
}

void DbStatement::reset() {
  // The result of sqlite3_reset is not checked; clearing bind_rc_ keeps an earlier bind failure
  // from reaching the next run.
  sqlite3_reset(stmt_);
  bind_rc_ = SQLITE_OK;
}

int DbStatement::column_count() const { return sqlite3_column_count(stmt_); }

bool DbStatement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::string DbStatement::text(int column) const {
  const auto* p = sqlite3_column_text(stmt_, column);
  // A NULL column reads as an empty string here; opt_text is the form that tells NULL apart.
  if (!p) return {};
  // The length is asked after sqlite3_column_text, so it counts the text form, and embedded NUL
  // bytes are kept.
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> DbStatement::opt_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::int64_t DbStatement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::optional<std::int64_t> DbStatement::opt_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return int64(column);
}

double DbStatement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::optional<double> DbStatement::opt_real(int column) const {
  if (is_null(column)) return std::nullopt;
  return real(column);
}

// ---- DbConnection ----

DbConnection DbConnection::adopt(sqlite3* db, std::filesystem::path path) {
  // The connection gets a fresh, empty cache and no shelf, so it is closed rather than shelved
  // when dropped.
  return DbConnection(db, std::move(path), std::make_shared<DbStatementCache>());
}

DbConnection::DbConnection(DbConnection&& other) noexcept
    : db_(other.db_),
      path_(std::move(other.path_)),
      statements_(std::move(other.statements_)),
      shelf_(std::move(other.shelf_)),
      shelf_key_(std::move(other.shelf_key_)) {
  // Only the handle needs nulling; the moved members are already emptied, and the null handle
  // makes the source's release do nothing.
  other.db_ = nullptr;
}

DbConnection& DbConnection::operator=(DbConnection&& other) noexcept {
  if (this != &other) {
    // The handle held before is shelved or closed first, so assigning over a live connection does
    // not leak it.
    release();
    db_ = other.db_;
    path_ = std::move(other.path_);
    statements_ = std::move(other.statements_);
    shelf_ = std::move(other.shelf_);
    shelf_key_ = std::move(other.shelf_key_);
    other.db_ = nullptr;
  }
  return *this;
}

DbConnection::~DbConnection() { release(); }

void DbConnection::release() {
  if (!db_) return;
  sqlite3* db = db_;
  db_ = nullptr;
  // While the pool's shelf lives, the handle and its cache go back to it, and put_back may still
  // close them if they cannot be reset to a fresh state.
  if (auto shelf = shelf_.lock()) {
    shelf->put_back(shelf_key_, path_, {db, std::move(statements_)});
    return;
  }
  // A zombie until the cache below finalizes its statements, then closed.
  sqlite3_close_v2(db);
  statements_.reset();
}

void DbConnection::close() {
  // Closes the handle directly and skips the shelf.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  statements_.reset();
}

// PASSIVE copies what it can without waiting for other readers or writers.
Status DbConnection::checkpoint() { return exec("PRAGMA wal_checkpoint(PASSIVE)"); }

Status DbConnection::exec(std::string_view sql) {
  if (!db_) return Error("database connection is closed");
  // Copied to get the NUL-terminated text that sqlite3_exec needs.
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return ok_status();
  std::string error = message ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return Error(std::move(error));
}

Result<DbStatement> DbConnection::prepare(std::string_view sql) {
  if (!db_) return Error("database connection is closed");
  DbStatementCache::Taken taken;
  // Without a cache, for example after close(), each call prepares a new statement that is
  // finalized when dropped.
  if (statements_) taken = statements_->take(sql);
  if (taken.stmt) return DbStatement(taken.stmt, db_, statements_, taken.slot);
  sqlite3_stmt* stmt = nullptr;
  // The persistent hint is given only when the cache handed out a slot to keep the statement in.
  const unsigned flags = taken.slot ? SQLITE_PREPARE_PERSISTENT : 0;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, &stmt, nullptr);
  if (rc != SQLITE_OK || !stmt) {
    // Tells the cache that this prepare produced no statement.
    if (statements_) statements_->not_prepared();
    if (stmt) sqlite3_finalize(stmt);
    // An empty text prepares to no statement: nothing to keep.
    if (rc == SQLITE_OK) return DbStatement(nullptr, db_, {}, nullptr);
    return engine_error(db_, rc);
  }
  return DbStatement(stmt, db_, statements_, taken.slot);
}

Result<std::int64_t> DbConnection::query_int64(std::string_view sql) {
  ZYQ_TRY(auto stmt, prepare(sql));
  ZYQ_TRY(bool row, stmt.step());
  // An empty result is an error, not zero.
  if (!row) return Error("query returned no row");
  return stmt.int64(0);
}

// A closed connection counts as having no transaction open.
bool DbConnection::autocommit() const { return !db_ || sqlite3_get_autocommit(db_) != 0; }

std::int64_t DbConnection::changes() const { return db_ ? sqlite3_changes64(db_) : 0; }

std::string DbConnection::last_error() const { return db_ ? sqlite3_errmsg(db_) : std::string(); }

}  // namespace zyq
