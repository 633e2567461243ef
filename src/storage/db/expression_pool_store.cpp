#include "storage/db/expression_pool_store.h"

#include <charconv>

#include "storage/db/app_databases.h"
#include "storage/db/timestamp.h"
#include "storage/db/transaction.h"

namespace zyq {

namespace {

// The id of `sequence_no` in place of the one in `id`, whose scope part is `prefix_size` long.
void set_id_sequence(std::string& id, std::size_t prefix_size, std::uint64_t sequence_no) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, sequence_no).ptr;
  const auto n = static_cast<std::size_t>(end - digits);
  id.resize(prefix_size);
  if (n < 6) id.append(6 - n, '0');
  id.append(digits, n);
}

}  // namespace

std::string pool_expression_id(std::string_view scope, std::uint64_t sequence_no) {
  std::string id(scope);
  id += ':';
  set_id_sequence(id, id.size(), sequence_no);
  return id;
}

namespace {

// Rows of either kind; their texts are bound in place, so they must outlive the statement.
template <class Rows>
Status replace_pool(const AppStorage& storage, std::string_view scope, std::string_view strategy_id,
                    std::string_view dataset_id, const Rows& entries) {
  ZYQ_TRY(auto db, open_active_workspace_db(storage));
  ZYQ_TRY_STATUS(in_transaction(db, kBeginDeferred, [&]() -> Status {
    const std::string now = db_timestamp_now();
    {
      ZYQ_TRY(auto del, db.prepare("DELETE FROM expressions WHERE scope_hash = ?1"));
      del.bind_text(1, scope);
      ZYQ_TRY_STATUS(del.run());
    }
    std::string id = pool_expression_id(scope, 0);  // declared first: outlives the statement
    ZYQ_TRY(auto insert,
            db.prepare("INSERT INTO expressions (expression_id, scope_hash, strategy_id, "
                       "dataset_id, expression, expression_hash, sequence_no, decay, created_at) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
    // The entry-independent parameters stay bound across rows. The others are bound in
    // place: the entries outlive the statement, and the id buffer is rebound every row.
    insert.bind_text(2, scope).bind_text(3, strategy_id).bind_text(4, dataset_id).bind_text(9, now);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& entry = entries[i];
      insert.reset();
      set_id_sequence(id, scope.size() + 1, entry.sequence_no);
      insert.bind_text_in_place(1, id)
          .bind_text_in_place(5, entry.expression)
          .bind_text_in_place(6, entry.expression_hash)
          .bind_int64(7, static_cast<std::int64_t>(entry.sequence_no))
          .bind_int64(8, entry.decay);
      ZYQ_TRY_STATUS(insert.run());
    }
    return ok_status();
  }));
  // A pool is a large write: the database file, not only its log, holds it. The pool is
  // stored either way, so a busy reader that keeps the log is no failure.
  (void)db.checkpoint();
  return ok_status();
}

}  // namespace

Result<bool> count_pool_expressions(const AppStorage& storage, std::string_view scope) {
  ZYQ_TRY(auto db, open_active_workspace_db(storage));
  ZYQ_TRY(auto stmt, db.prepare("SELECT COUNT(1) FROM expressions WHERE scope_hash = ?1"));
  stmt.bind_text(1, scope);
  ZYQ_TRY(bool row, stmt.step());
  return row && stmt.int64(0) > 0;
}

Status replace_pool_expressions(const AppStorage& storage, std::string_view scope,
                                std::string_view strategy_id, std::string_view dataset_id,
                                const std::vector<PoolExpression>& entries) {
  return replace_pool(storage, scope, strategy_id, dataset_id, entries);
}

Status replace_pool_rows(const AppStorage& storage, std::string_view scope,
                         std::string_view strategy_id, std::string_view dataset_id,
                         const PoolRowSource& rows) {
  return replace_pool(storage, scope, strategy_id, dataset_id, rows);
}

std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

Result<std::int64_t> delete_stale_pools(const AppStorage& storage, std::string_view strategy_id,
                                        std::string_view dataset_id, std::string_view scope_prefix,
                                        std::string_view current_scope) {
  ZYQ_TRY(auto db, open_active_workspace_db(storage));
  ZYQ_TRY(auto stmt,
          db.prepare("DELETE FROM expressions WHERE dataset_id = ?1 AND strategy_id = ?2 "
                     "AND scope_hash <> ?3 AND (scope_hash = ?4 OR scope_hash LIKE ?5 "
                     "ESCAPE '\\')"));
  stmt.bind_text(1, dataset_id)
      .bind_text(2, strategy_id)
      .bind_text(3, current_scope)
      .bind_text(4, scope_prefix)
      .bind_text(5, escape_like(scope_prefix) + ":seed%");
  ZYQ_TRY_STATUS(stmt.run());
  return db.changes();
}

std::string join_sql_conditions(const std::vector<std::string>& conditions) {
  std::string out;
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    if (i) out += " AND ";
    out += conditions[i];
  }
  return out;
}

}  // namespace zyq
