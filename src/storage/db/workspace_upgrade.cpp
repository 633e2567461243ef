/*
 * Brings the active workspace database from an earlier layout up to date, then writes a marker row
 * to app_meta so that a later call finding the marker does nothing more. upgrade_workspace_schema
 * runs four separate transactions: it adds missing step_runs columns, derives
 * consumption_scope_hash, creates two step_runs indexes and recomputes expression_hash in three
 * tables. Each transaction commits on its own, so a failure keeps the earlier steps and writes no
 * marker. Every step checks for existing columns, uses IF NOT EXISTS or overwrites values, so the
 * next call can repeat them all.
 */
#include "storage/db/workspace_upgrade.h"

#include <utility>
#include <vector>

#include "base/expression_hash.h"
#include "storage/db/app_databases.h"
#include "storage/db/table_columns.h"
#include "storage/db/transaction.h"
#include "storage/db/workspace_db.h"

namespace zyq {

namespace {

// One column that an earlier step_runs lacks, with the statement that adds it; name is matched
// against the table's current column names.
struct AddedColumn {
  std::string_view name;
  std::string_view statement;
};

// In this order; consumption_scope_hash is added by the back-fill.
constexpr AddedColumn kAddedRunColumns[] = {
    {"total_qualified", "ALTER TABLE step_runs ADD COLUMN total_qualified INTEGER NOT NULL DEFAULT 0"},
    {"total_unqualified",
     "ALTER TABLE step_runs ADD COLUMN total_unqualified INTEGER NOT NULL DEFAULT 0"},
    {"current_expression", "ALTER TABLE step_runs ADD COLUMN current_expression TEXT"},
    {"current_expression_status", "ALTER TABLE step_runs ADD COLUMN current_expression_status TEXT"},
    {"current_expression_updated_at",
     "ALTER TABLE step_runs ADD COLUMN current_expression_updated_at TEXT"},
};

constexpr std::string_view kAddConsumptionScopeHash =
    "ALTER TABLE step_runs ADD COLUMN consumption_scope_hash TEXT NOT NULL DEFAULT ''";

// One table whose expression_hash is recomputed: the select yields (key, expression), and the
// update takes the new hash as ?1 and the key as ?2.
struct RehashTable {
  std::string_view table;
  std::string_view key_column;
  std::string_view select_sql;
  std::string_view update_sql;
};

constexpr RehashTable kRehashTables[] = {
    {"expressions", "expression_id", "SELECT expression_id, expression FROM expressions",
     "UPDATE expressions SET expression_hash = ?1 WHERE expression_id = ?2"},
    {"step_run_expressions", "id", "SELECT id, expression FROM step_run_expressions",
     "UPDATE step_run_expressions SET expression_hash = ?1 WHERE id = ?2"},
    {"alphas", "alpha_id", "SELECT alpha_id, expression FROM alphas",
     "UPDATE alphas SET expression_hash = ?1 WHERE alpha_id = ?2"},
};

// True only when the marker row exists and holds exactly kExpressionHashVersion; a missing row or
// any other value makes the upgrade run again.
Result<bool> upgrade_done(DbConnection& db) {
  ZYQ_TRY(auto stmt, db.prepare("SELECT value FROM app_meta WHERE key = ?1"));
  stmt.bind_text(1, kExpressionHashVersionKey);
  ZYQ_TRY(bool row, stmt.step());
  return row && stmt.text(0) == kExpressionHashVersion;
}

// Columns already present are skipped, so a partly upgraded table gets only the columns it lacks.
Status add_missing_run_columns(DbConnection& db) {
  ZYQ_TRY(auto names, table_column_names(db, "step_runs"));
  for (const auto& column : kAddedRunColumns) {
    if (!has_column(names, column.name)) ZYQ_TRY_STATUS(db.exec(column.statement));
  }
  return ok_status();
}

// Runs (key, new value) updates with one prepared statement, in order.
Status update_pairs(DbConnection& db, std::string_view update_sql,
                    const std::vector<std::pair<std::string, std::string>>& pairs) {
  ZYQ_TRY(auto update, db.prepare(update_sql));
  for (const auto& [key, value] : pairs) {
    // reset lets the one prepared statement be rebound for each pair instead of being prepared
    // again.
    update.reset();
    update.bind_text(1, value).bind_text(2, key);
    ZYQ_TRY_STATUS(update.run());
  }
  return ok_status();
}

}  // namespace

std::string consumption_scope_key(std::string_view step_name, std::string_view scope_hash,
                                  std::string_view region, std::int64_t delay,
                                  std::string_view universe, std::string_view instrument_type,
                                  std::string_view neutralization) {
  auto join = [](std::initializer_list<std::string_view> parts) {
    std::string out;
    bool first = true;
    for (auto part : parts) {
      if (!first) out += ':';
      out += part;
      first = false;
    }
    return out;
  };
  if (step_name == "step2" || step_name == "step3") {
    return join({step_name, scope_hash, neutralization});
  }
  const std::string delay_text = std::to_string(delay);
  return join({step_name, scope_hash, region, delay_text, universe, instrument_type, neutralization});
}

Status backfill_consumption_scope_hash(DbConnection& db) {
  ZYQ_TRY(auto names, table_column_names(db, "step_runs"));
  if (!has_column(names, "consumption_scope_hash")) {
    ZYQ_TRY_STATUS(db.exec(kAddConsumptionScopeHash));
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  {
    // The select lives only inside this block, so its statement is finished before any row of
    // step_runs is updated.
    ZYQ_TRY(auto select, db.prepare("SELECT id, step_name, region, delay, universe, "
                                    "instrument_type, neutralization, scope_hash FROM step_runs"));
    for (;;) {
      ZYQ_TRY(bool row, select.step());
      if (!row) break;
      std::string key = consumption_scope_key(select.text(1), select.text(7), select.text(2),
                                              select.int64(3), select.text(4), select.text(5),
                                              select.text(6));
      // The stored value is the expression hash of the key, not the key itself.
      pairs.emplace_back(select.text(0), expression_hash(key));
    }
  }
  ZYQ_TRY_STATUS(update_pairs(
      db, "UPDATE step_runs SET consumption_scope_hash = ?1 WHERE id = ?2", pairs));
  // The index over the new column is created only once every row holds its derived value.
  return db.exec(
      "CREATE INDEX IF NOT EXISTS idx_step_runs_consumption_scope_status ON "
      "step_runs(consumption_scope_hash, status)");
}

// Reads every (key, expression) pair first and only then updates, recomputing each row's
// expression_hash from its stored expression. Errors name the table and, for an update, the row's
// key.
Status rehash_table_expressions(DbConnection& db, std::string_view table,
                                std::string_view /*key_column*/, std::string_view select_sql,
                                std::string_view update_sql) {
  const std::string name(table);
  std::vector<std::pair<std::string, std::string>> pairs;
  {
    ZYQ_TRY_CTX(auto select, db.prepare(select_sql), "failed to prepare select for " + name);
    for (;;) {
      ZYQ_TRY(bool row, select.step());
      if (!row) break;
      pairs.emplace_back(select.text(0), expression_hash(select.text(1)));
    }
  }
  ZYQ_TRY_CTX(auto update, db.prepare(update_sql), "failed to prepare update for " + name);
  for (const auto& [key, hash] : pairs) {
    update.reset();
    update.bind_text(1, hash).bind_text(2, key);
    ZYQ_TRY_STATUS_CTX(update.run(), "failed to update expression_hash for " + name + "." + key);
  }
  return ok_status();
}

Status add_alpha_blocking_check_column(DbConnection& db) {
  ZYQ_TRY(auto names, table_column_names(db, "alphas"));
  // The column's presence is the only check, so an existing column is taken as already
  // back-filled.
  if (has_column(names, "has_blocking_check")) return ok_status();
  // Column and back-fill together: a column without its values would count every stored
  // failure as passed.
  return in_transaction(db, kBeginImmediate, [&]() -> Status {
    ZYQ_TRY_STATUS(
        db.exec("ALTER TABLE alphas ADD COLUMN has_blocking_check INTEGER NOT NULL DEFAULT 0"));
    // Only rows whose derived value is 1 are written; every other row keeps the column default 0.
    ZYQ_TRY_STATUS_CTX(db.exec("UPDATE alphas SET has_blocking_check = 1 WHERE (" +
                               alpha_blocking_check_sql("is_checks_json") + ") = 1"),
                       "failed to back-fill has_blocking_check for alphas");
    return ok_status();
  });
}

// Inserts or replaces the marker row, so writing it twice still leaves one row holding the current
// version.
Status put_app_meta(DbConnection& db) {
  ZYQ_TRY(auto stmt, db.prepare("INSERT INTO app_meta(key, value) VALUES(?1, ?2) "
                                "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
  stmt.bind_text(1, kExpressionHashVersionKey).bind_text(2, kExpressionHashVersion);
  return stmt.run();
}

Status upgrade_workspace_schema(const AppStorage& storage) {
  ZYQ_TRY(auto db, open_active_workspace_db(storage));
  ZYQ_TRY(bool done, upgrade_done(db));
  if (done) return ok_status();

  ZYQ_TRY_STATUS(in_transaction(db, kBeginDeferred, [&] { return add_missing_run_columns(db); }));
  ZYQ_TRY_STATUS(
      in_transaction(db, kBeginDeferred, [&] { return backfill_consumption_scope_hash(db); }));
  ZYQ_TRY_STATUS(in_transaction(db, kBeginDeferred, [&]() -> Status {
    ZYQ_TRY_STATUS(db.exec("CREATE INDEX IF NOT EXISTS idx_step_runs_status ON step_runs(status)"));
    return db.exec(
        "CREATE INDEX IF NOT EXISTS idx_step_runs_created_at ON step_runs(created_at DESC)");
  }));
  ZYQ_TRY_STATUS(in_transaction(db, kBeginDeferred, [&]() -> Status {
    for (const auto& t : kRehashTables) {
      ZYQ_TRY_STATUS(rehash_table_expressions(db, t.table, t.key_column, t.select_sql, t.update_sql));
    }
    return ok_status();
  }));
  // The marker is written last and outside the step transactions, so only a run in which all four
  // committed records the upgrade as done.
  return put_app_meta(db);
}

}  // namespace zyq
