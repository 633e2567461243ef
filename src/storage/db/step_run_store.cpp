/*
 * Stores and reads step runs and their run expressions in the active workspace database, and keeps
 * the in-memory RunCounterCache in step with the step_runs row. Reads map rows positionally
 * through RowReader and sort lists newest first in memory. Status writes can be guarded by a set
 * of prior statuses. Progress writes go through write_run_progress, which runs one immediate
 * transaction (caller rows, expression row, stage, counters) inside the cache's update callback.
 * It copies new counters into the cache only after a commit. Stopping a run sets its open
 * expressions to stopped, recounts totals and marks the run stopped in one transaction.
 */
#include "storage/db/step_run_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>

#include "base/rfc3339.h"
#include "runtime/event_hub.h"
#include "runtime/json_text.h"
#include "storage/db/app_databases.h"
#include "storage/db/expression_pool_store.h"
#include "storage/db/timestamp.h"
#include "storage/db/transaction.h"

namespace zyq {

// ---------------------------------------------------------------------------------------
// Statuses.

namespace {

// Linear scan of the small literal set.
bool one_of(std::string_view status, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), status) != set.end();
}

}  // namespace

// load_step_run_status reads a missing run as stopped, so run_is_halted is true for an unknown id.
bool is_halted_run_status(std::string_view status) {
  return one_of(status, {step_run_status::kStopped, step_run_status::kWaitingBiometric});
}

// submit_retry belongs to this group, so adjust_run_counters counts a submit_retry expression in
// both running and submit_retry, as recount_run_totals does.
bool in_running_group(std::string_view s) {
  return one_of(s, {"dispatching", "submitted", "running", "submit_retry"});
}
// Both statuses count toward total_invalid.
bool in_failed_group(std::string_view s) { return one_of(s, {"invalid", "submit_failed"}); }

// The statuses stop_run_expressions turns into stopped.
const std::string_view kOpenExpressionStatusesSql =
    "('pending', 'dispatching', 'submitted', 'running', 'submit_retry')";
// The open set plus stopped.
const std::string_view kConsumedExpressionStatusesSql =
    "('pending', 'dispatching', 'submitted', 'running', 'submit_retry', 'stopped')";
const std::string_view kResumableExpressionStatusesSql =
    "('stopped', 'submit_retry', 'submit_failed')";

// ---------------------------------------------------------------------------------------
// Records.

const std::string_view kStepRunColumnsSql =
    "id, step_name, strategy_id, dataset_id, region, delay, universe, instrument_type, "
    "neutralization, "
    "scope_hash, consumption_scope_hash, n_jobs, max_run, status, current_stage, total_generated, "
    "total_scheduled, total_running, total_completed, total_invalid, total_submit_retry, "
    "total_qualified, "
    "total_unqualified, cursor, current_expression, current_expression_status, "
    "current_expression_updated_at, created_at, updated_at, finished_at";

namespace {

// Reads the columns of one row in order, failing on the first value of the wrong type.
class RowReader {
 public:
  explicit RowReader(const DbStatement& row) : row_(row) {}

  Status text(std::string& out) {
    ZYQ_TRY_STATUS(expect(SQLITE_TEXT, false));
    out = row_.text(col_++);
    return ok_status();
  }
  Status opt_text(std::optional<std::string>& out) {
    ZYQ_TRY_STATUS(expect(SQLITE_TEXT, true));
    out = row_.opt_text(col_++);
    return ok_status();
  }
  // A negative stored integer clamps to 0 (for example -3 becomes 0) because the fields are
  // unsigned.
  Status count(std::uint64_t& out) {
    ZYQ_TRY_STATUS(expect(SQLITE_INTEGER, false));
    const std::int64_t v = row_.int64(col_++);
    out = v < 0 ? 0 : static_cast<std::uint64_t>(v);
    return ok_status();
  }
  Status int32(std::int32_t& out) {
    ZYQ_TRY_STATUS(expect(SQLITE_INTEGER, false));
    // Narrows the 64-bit column value with a plain cast.
    out = static_cast<std::int32_t>(row_.int64(col_++));
    return ok_status();
  }

 private:
  // Checks the type of the current column without advancing. NULL passes only for nullable reads.
  // The error names the zero-based index and the column name, or "?" when SQLite has none.
  Status expect(int type, bool nullable) {
    const int actual = sqlite3_column_type(row_.handle(), col_);
    if (actual == type || (nullable && actual == SQLITE_NULL)) return ok_status();
    const char* name = sqlite3_column_name(row_.handle(), col_);
    return make_error(std::string("invalid column type at index ") + std::to_string(col_) + " (" +
                      (name ? name : "?") + ")");
  }

  const DbStatement& row_;
  // Zero-based index of the next column; each successful read advances it by one.
  int col_ = 0;
};

}  // namespace

Result<StepRunRecord> map_step_run_row(const DbStatement& row) {
  StepRunRecord r;
  RowReader in(row);
  // The order must match kStepRunColumnsSql, since reads are positional. The braced list evaluates
  // every read left to right before the loop checks any status, and the loop then returns the
  // first error.
  for (Status st : {in.text(r.id),
                    in.text(r.step_name),
                    in.text(r.strategy_id),
                    in.text(r.dataset_id),
                    in.text(r.region),
                    in.int32(r.delay),
                    in.text(r.universe),
                    in.text(r.instrument_type),
                    in.text(r.neutralization),
                    in.text(r.scope_hash),
                    in.text(r.consumption_scope_hash),
                    in.count(r.n_jobs),
                    in.count(r.max_run),
                    in.text(r.status),
                    in.opt_text(r.current_stage),
                    in.count(r.total_generated),
                    in.count(r.total_scheduled),
                    in.count(r.total_running),
                    in.count(r.total_completed),
                    in.count(r.total_invalid),
                    in.count(r.total_submit_retry),
                    in.count(r.total_qualified),
                    in.count(r.total_unqualified),
                    in.count(r.cursor),
                    in.opt_text(r.current_expression),
                    in.opt_text(r.current_expression_status),
                    in.opt_text(r.current_expression_updated_at),
                    in.text(r.created_at),
                    in.text(r.updated_at),
                    in.opt_text(r.finished_at)}) {
    if (!st.ok()) return std::move(st).error();
  }
  return r;
}

// A run expression's id is exactly what pool_expression_id builds from the run id and sequence
// number.
std::string step_run_expression_id(std::string_view run_id, std::uint64_t sequence_no) {
  return pool_expression_id(run_id, sequence_no);
}

// Decay is left at its default here; list_step_runs_for_step fills it in from the run's
// expressions.
StepRunSummary summarize_step_run(const StepRunRecord& run) { return StepRunSummary{run}; }

// Keys are camelCase and scope_hash is published as scopeKey; n_jobs and consumption_scope_hash
// are not written. ordered_json keeps insertion order, so the output follows the order of the
// lines below.
nlohmann::ordered_json step_run_summary_json(const StepRunSummary& summary) {
  using Json = nlohmann::ordered_json;
  const StepRunRecord& r = summary.run;
  Json j;
  j["runId"] = r.id;
  j["scopeKey"] = r.scope_hash;
  j["stepName"] = r.step_name;
  j["strategyId"] = r.strategy_id;
  j["datasetId"] = r.dataset_id;
  j["region"] = r.region;
  j["delay"] = r.delay;
  j["universe"] = r.universe;
  j["instrumentType"] = r.instrument_type;
  j["neutralization"] = r.neutralization;
  j["maxRun"] = r.max_run;
  // A summary whose decay was never filled (for instance a run with no expression rows) shows
  // null.
  j["decay"] = summary.decay ? Json(*summary.decay) : Json(nullptr);
  j["status"] = r.status;
  j["currentStage"] = or_null(r.current_stage);
  j["totalGenerated"] = r.total_generated;
  j["totalScheduled"] = r.total_scheduled;
  j["totalRunning"] = r.total_running;
  j["totalCompleted"] = r.total_completed;
  j["totalInvalid"] = r.total_invalid;
  j["totalSubmitRetry"] = r.total_submit_retry;
  j["totalQualified"] = r.total_qualified;
  j["totalUnqualified"] = r.total_unqualified;
  j["cursor"] = r.cursor;
  j["createdAt"] = r.created_at;
  j["updatedAt"] = r.updated_at;
  j["finishedAt"] = or_null(r.finished_at);
  j["currentExpression"] = or_null(r.current_expression);
  j["currentExpressionStatus"] = or_null(r.current_expression_status);
  j["currentExpressionUpdatedAt"] = or_null(r.current_expression_updated_at);
  return j;
}

namespace {
// An indent of -1 gives the single-line form. The replace error handler substitutes invalid UTF-8
// instead of throwing.
std::string compact(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
}  // namespace

std::string serialize_step_run_summary(const StepRunRecord& run) {
  return compact(step_run_summary_json(summarize_step_run(run)));
}

// Joins each summary's compact JSON with commas inside brackets; an empty span yields "[]".
std::string serialize_step_run_list(std::span<const StepRunSummary> summaries) {
  std::string out = "[";
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    if (i) out += ',';
    out += compact(step_run_summary_json(summaries[i]));
  }
  out += ']';
  return out;
}

// ---------------------------------------------------------------------------------------
// Counter cache.

std::shared_ptr<RunCounterCache> RunCounterCache::from_record(const StepRunRecord& run) {
  // Copies only the row's counters and current-expression fields; the rest of the record is not
  // cached.
  RunCounters c;
  c.current_expression = run.current_expression;
  c.current_expression_status = run.current_expression_status;
  c.current_expression_updated_at = run.current_expression_updated_at;
  c.scheduled = run.total_scheduled;
  c.running = run.total_running;
  c.completed = run.total_completed;
  c.invalid = run.total_invalid;
  c.submit_retry = run.total_submit_retry;
  c.qualified = run.total_qualified;
  c.unqualified = run.total_unqualified;
  c.cursor = run.cursor;
  return std::make_shared<RunCounterCache>(std::move(c));
}

// Returns a copy taken under the lock. Once the cache is poisoned, it returns the
// kRunCounterCachePoisoned error instead of figures.
Result<RunCounters> RunCounterCache::snapshot() const {
  std::lock_guard lock(mu_);
  if (poisoned_) return make_error(kRunCounterCachePoisoned);
  return counters_;
}

bool RunCounterCache::poisoned() const {
  std::lock_guard lock(mu_);
  return poisoned_;
}

void RunCounterCache::poison_for_test() {
  std::lock_guard lock(mu_);
  poisoned_ = true;
}

// Marks the counters dirty, so the next write_run_progress writes them even when it is given
// nothing else to do.
void set_current_expression(RunCounters& counters, std::string_view expression,
                            std::string_view status, std::string time) {
  counters.current_expression = std::string(expression);
  counters.current_expression_status = std::string(status);
  counters.current_expression_updated_at = std::move(time);
  counters.dirty = true;
}

// Moves one expression between counter groups. For example, submitted to completed lowers running
// and raises completed. submit_retry to invalid lowers both running and submit_retry and raises
// invalid. Equal statuses return early without marking dirty. cursor keeps the largest sequence
// number seen.
void adjust_run_counters(RunCounters& c, std::uint64_t sequence_no, std::string_view previous,
                         std::string_view next) {
  if (previous == next) return;
  auto move = [&](std::uint64_t& counter, bool from, bool to) {
    // A counter already at 0 stays at 0 instead of wrapping the unsigned value.
    if (from && counter > 0) --counter;
    if (to) ++counter;
  };
  move(c.running, in_running_group(previous), in_running_group(next));
  move(c.submit_retry, previous == run_expression_status::kSubmitRetry,
       next == run_expression_status::kSubmitRetry);
  move(c.completed, previous == run_expression_status::kCompleted,
       next == run_expression_status::kCompleted);
  move(c.invalid, in_failed_group(previous), in_failed_group(next));
  c.cursor = std::max(c.cursor, sequence_no);
  c.dirty = true;
}

// ---------------------------------------------------------------------------------------
// Reads.

namespace {

// where must be empty or start with a space, because it is appended right after the table name.
std::string select_runs_sql(std::string_view where) {
  std::string sql = "SELECT ";
  sql += kStepRunColumnsSql;
  sql += " FROM step_runs";
  sql += where;
  return sql;
}

// Newest first by the instant of created_at; a text that does not parse sorts last; ties
// by id descending (the id ends in the creation time in nanoseconds).
void sort_newest_first(std::vector<StepRunRecord>& runs) {
  // Sorts index keys rather than records, so each record is moved once. A created_at that does not
  // parse gets nullopt.
  std::vector<std::pair<std::optional<UtcInstant>, std::size_t>> keys;
  keys.reserve(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i)
    keys.emplace_back(parse_instant(runs[i].created_at, kRfc3339AnySeparatorForm), i);
  // When two runs share the same instant and the same id, the stable sort keeps their read order.
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;  // nullopt compares lowest
    return runs[a.second].id > runs[b.second].id;
  });
  std::vector<StepRunRecord> sorted;
  sorted.reserve(runs.size());
  for (auto& [key, i] : keys) sorted.push_back(std::move(runs[i]));
  runs = std::move(sorted);
}

}  // namespace

Result<std::optional<StepRunRecord>> load_step_run(DbConnection& db, std::string_view run_id) {
  // Built on the first call; a function-local static is initialized once even under concurrent
  // calls.
  static const std::string sql = select_runs_sql(" WHERE id = ?1");
  ZYQ_TRY(auto stmt, db.prepare(sql));
  stmt.bind_text(1, run_id);
  ZYQ_TRY(bool row, stmt.step());
  // A missing row yields an empty optional; a row with a mistyped column yields the RowReader
  // error.
  if (!row) return std::optional<StepRunRecord>();
  ZYQ_TRY(auto record, map_step_run_row(stmt));
  return std::optional<StepRunRecord>(std::move(record));
}

Result<std::optional<StepRunRecord>> load_step_run(const AppStorage& storage,
                                                   std::string_view run_id) {
  ZYQ_TRY(auto db, open_active_workspace_db(storage));
  return load_step_run(db, run_id);
}

namespace {

Result<std::vector<StepRunRecord>> list_runs_newest_first(const AppStorage& storage,
                                                          const std::string& sql) {
  // Every matching row is read on a fresh connection and ordered in memory by the parsed instant,
  // not by the created_at text.
  ZYQ_TRY(auto db, open_active_workspace_db(storage));
  ZYQ_TRY(auto stmt, db.prepare(sql));
  std::vector<StepRunRecord> runs;
  for (;;) {
    ZYQ_TRY(bool row, stmt.step());
    if (!row) break;
    ZYQ_TRY(auto record, map_step_run_row(stmt));
    runs.push_back(std::move(record));
  }
  sort_newest_first(runs);
  return runs;
}

}  // namespace

Result<std::vector<StepRunRecord>> list_step_runs(const AppStorage& storage) {
  static const std::string sql = select_runs_sql("");
  return list_runs_newest_first(storage, sql);
}

Result<std::vector<StepRunRecord>> list_active_step_runs(const AppStorage& storage) {
  static const std::string sql =
      select_runs_sql(std::string(" WHERE status IN ") + std::string(kActiveRunStatusesSql));
  return list_runs_newest_first(storage, sql);
}

Result<std::string> load_step_run_status(const AppStorage& storage, std::string_view run_id) {
  ZYQ_TRY(auto db, open_active_workspace_db(storage));
  ZYQ_TRY(auto stmt, db.prepare("SELECT status FROM step_runs WHERE id = ?1"));
  stmt.bind_text(1, run_id);
  ZYQ_TRY(bool row, stmt.step());
  // An unknown run id reads as stopped rather than as an error.
  if (!row) return std::string(step_run_status::kStopped);
  return stmt.text(0);
}

Result<bool> run_is_halted(const AppStorage& storage, std::string_view run_id) {
  ZYQ_TRY(auto status, load_step_run_status(storage, run_id));
  return is_halted_run_status(status);
}

Result<std::vector<StepRunSummary>> list_step_runs_for_step(const AppStorage& storage,
                                                            std::string_view step_name) {
  // Ids are gathered inside the block, so its statement and connection are released before the
  // recounts, which open their own connections.
  std::vector<std::string> refresh;
  {
    ZYQ_TRY(auto db, open_active_workspace_db(storage));
    ZYQ_TRY(auto stmt,
            db.prepare("SELECT id FROM step_runs WHERE status IN ('running', 'stopping')"));
    for (;;) {
      ZYQ_TRY(bool row, stmt.step());
      if (!row) break;
      refresh.push_back(stmt.text(0));
    }
  }
  // Running and stopping runs of every step (not only step_name) are recounted before listing, so
  // their totals match the expression rows. The first failing recount ends the call.
  for (const auto& id : refresh) ZYQ_TRY_STATUS(recount_run_totals(storage, id));
  // Lists every run and filters by step name in memory, keeping the newest-first order.
  ZYQ_TRY(auto runs, list_step_runs(storage));
  std::vector<StepRunSummary> out;
  for (auto& run : runs) {
    if (run.step_name == step_name) out.push_back(summarize_step_run(run));
  }
  // The run row holds no decay; its expressions carry the one of their pool, so one
  // indexed row per run tells it.
  ZYQ_TRY(auto db, open_active_workspace_db(storage));
  ZYQ_TRY(auto decay,
          db.prepare("SELECT decay FROM step_run_expressions WHERE run_id = ?1 LIMIT 1"));
  for (auto& summary : out) {
    // The one statement is reset and rebound for each run; a run with no expression rows keeps an
    // empty decay.
    decay.reset();
    decay.bind_text(1, summary.run.id);
    ZYQ_TRY(bool row, decay.step());
    if (row) summary.decay = static_cast<std::int32_t>(decay.int64(0));
  }
  return out;
}

Result<std::vector<StepRunExpressionRecord>> select_runnable_expressions(const AppStorage& storage,
                                                                         std::string_view run_id,
                                                                         std::uint64_t limit) {
  ZYQ_TRY(auto db, open_active_workspace_db(storage));
  ZYQ_TRY(
      auto stmt,
      db.prepare("SELECT id, run_id, scope_hash, expression, expression_hash, decay, sequence_no, "
                 "status, simulation_id, alpha_id FROM step_run_expressions WHERE run_id = ?1 "
                 "AND status IN ('pending', 'submit_retry') ORDER BY sequence_no ASC LIMIT ?2"));
  // SQLite binds signed 64-bit integers, so a limit above INT64_MAX (for example UINT64_MAX) binds
  // as INT64_MAX.
  const auto bounded = static_cast<std::int64_t>(std::min<std::uint64_t>(limit, INT64_MAX));
  stmt.bind_text(1, run_id).bind_int64(2, bounded);
  std::vector<StepRunExpressionRecord> out;
  for (;;) {
    ZYQ_TRY(bool row, stmt.step());
    if (!row) break;
    StepRunExpressionRecord e;
    e.id = stmt.text(0);
    e.run_id = stmt.text(1);
    e.scope_hash = stmt.text(2);
    e.expression = stmt.text(3);
    e.expression_hash = stmt.text(4);
    e.decay = static_cast<std::int32_t>(stmt.int64(5));
    const std::int64_t seq = stmt.int64(6);
    // A negative stored sequence_no maps to 0.
    e.sequence_no = seq < 0 ? 0 : static_cast<std::uint64_t>(seq);
    e.status = stmt.text(7);
    e.simulation_id = stmt.opt_text(8);
    e.alpha_id = stmt.opt_text(9);
    out.push_back(std::move(e));
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Run writes.

namespace {

// COALESCE keeps an existing finished_at when ?5 is bound to NULL.
constexpr std::string_view kUpdateStatusSql =
    "UPDATE step_runs SET status = ?2, current_stage = ?3, updated_at = ?4, "
    "finished_at = COALESCE(?5, finished_at) WHERE id = ?1";

void bind_status_update(DbStatement& stmt, std::string_view run_id, std::string_view status,
                        std::string_view stage, bool finish, const std::string& now) {
  stmt.bind_text(1, run_id).bind_text(2, status).bind_text(3, stage).bind_text(4, now);
  // With finish set, finished_at takes the same now as updated_at; otherwise NULL leaves the
  // stored value alone.
  if (finish) {
    stmt.bind_text(5, now);
  } else {
    stmt.bind_null(5);
  }
}

// " AND status IN (?first, ...)" with parameters numbered from `first`.
std::string status_condition(std::size_t count, int first) {
  std::string out = " AND status IN (";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += '?' + std::to_string(first + static_cast<int>(i));
  }
  out += ')';
  return out;
}

}  // namespace

Status update_step_run_status(DbConnection& db, std::string_view run_id, std::string_view status,
                              std::string_view stage, bool finish, const std::string& now) {
  ZYQ_TRY(auto stmt, db.prepare(kUpdateStatusSql));
  bind_status_update(stmt, run_id, status, stage, finish, now);
  return stmt.run();
}

Result<bool> update_step_run_status_from(DbConnection& db, std::string_view run_id,
                                         std::initializer_list<std::string_view> from_statuses,
                                         std::string_view status, std::string_view stage,
                                         bool finish, const std::string& now) {
  // An empty set returns false before anything is prepared.
  if (from_statuses.size() == 0) return false;
  // kUpdateStatusSql uses parameters 1 to 5, so the guard's parameters start at 6.
  const std::string sql = std::string(kUpdateStatusSql) + status_condition(from_statuses.size(), 6);
  ZYQ_TRY(auto stmt, db.prepare(sql));
  bind_status_update(stmt, run_id, status, stage, finish, now);
  int index = 6;
  for (auto from : from_statuses) stmt.bind_text(index++, from);
  ZYQ_TRY_STATUS(stmt.run());
  // Returns false when the run is missing or its status is not among from_statuses.
  return db.changes() > 0;
}

Result<bool> update_step_run_status_from(const AppStorage& storage, std::string_view run_id,
                                         std::initializer_list<std::string_view> from_statuses,
                                         std::string_view status, std::string_view stage,
                                         bool finish, const Clock& clock) {
  // Checked here too, so an empty set opens no connection.
  if (from_statuses.size() == 0) return false;
  ZYQ_TRY(auto db, open_active_workspace_db(storage));
  return update_step_run_status_from(db, run_id, from_statuses, status, stage, finish,
                                     db_timestamp_now(clock));
}

Status update_step_run_stage(const AppStorage& storage, std::string_view run_id,
                             std::string_view stage, const Clock& clock) {
  ZYQ_TRY(auto db, open_active_workspace_db(storage));
  ZYQ_TRY(auto stmt,
          db.prepare("UPDATE step_runs SET current_stage = ?2, updated_at = ?3 WHERE id = ?1"));
  stmt.bind_text(1, run_id).bind_text(2, stage).bind_text(3, db_timestamp_now(clock));
  return stmt.run();
}

namespace {

// The progress line while the run is active: true when written.
Result<bool> write_active_stage(DbConnection& db, std::string_view run_id, std::string_view stage,
                                const std::string& now) {
  // Built once. Only a run in an active status takes the stage, and changes() tells whether it
  // did.
  static const std::string sql =
      std::string(
          "UPDATE step_runs SET current_stage = ?2, updated_at = ?3 WHERE id = ?1 AND status IN ") +
      std::string(kActiveRunStatusesSql);
  ZYQ_TRY(auto stmt, db.prepare(sql));
  stmt.bind_text(1, run_id).bind_text(2, stage).bind_text(3, now);
  ZYQ_TRY_STATUS(stmt.run());
  return db.changes() > 0;
}

Status write_counters(DbConnection& db, std::string_view run_id, const RunCounters& c,
                      const std::string& now) {
  // Writes every cached figure, including qualified, unqualified and the current-expression
  // columns that recount_run_totals leaves alone. updated_at is set even when nothing differs.
  ZYQ_TRY(auto stmt,
          db.prepare("UPDATE step_runs SET total_scheduled = ?2, total_running = ?3, "
                     "total_completed = ?4, total_invalid = ?5, total_submit_retry = ?6, "
                     "total_qualified = ?7, total_unqualified = ?8, cursor = ?9, "
                     "current_expression = ?10, current_expression_status = ?11, "
                     "current_expression_updated_at = ?12, updated_at = ?13 WHERE id = ?1"));
  // Clamps the unsigned counters to INT64_MAX before binding them as signed integers.
  auto i64 = [](std::uint64_t v) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX));
  };
  stmt.bind_text(1, run_id)
      .bind_int64(2, i64(c.scheduled))
      .bind_int64(3, i64(c.running))
      .bind_int64(4, i64(c.completed))
      .bind_int64(5, i64(c.invalid))
      .bind_int64(6, i64(c.submit_retry))
      .bind_int64(7, i64(c.qualified))
      .bind_int64(8, i64(c.unqualified))
      .bind_int64(9, i64(c.cursor))
      .bind_opt_text(10, c.current_expression)
      .bind_opt_text(11, c.current_expression_status)
      .bind_opt_text(12, c.current_expression_updated_at)
      .bind_text(13, now);
  return stmt.run();
}

// The row write of a persisted expression update: false when the row had moved on.
Result<bool> write_expression_row(DbConnection& db, const RunExpressionUpdate& u,
                                  const std::string& now) {
  // "dispatching" lives only in the cache: the row still holds what it was selected with.
  const bool dispatching = u.previous_status == run_expression_status::kDispatching;
  // The status guard makes the update a no-op once the row has moved on. A null simulation_id or
  // alpha_id keeps the stored one, but failure_reason and last_error are overwritten, NULL
  // included.
  ZYQ_TRY(auto stmt,
          db.prepare(dispatching
                         ? "UPDATE step_run_expressions SET status = ?2, "
                           "simulation_id = COALESCE(?3, simulation_id), alpha_id = COALESCE(?4, "
                           "alpha_id), failure_reason = ?5, last_error = ?6, updated_at = ?7 "
                           "WHERE id = ?1 AND status IN ('pending', 'submit_retry', 'dispatching')"
                         : "UPDATE step_run_expressions SET status = ?2, "
                           "simulation_id = COALESCE(?3, simulation_id), alpha_id = COALESCE(?4, "
                           "alpha_id), failure_reason = ?5, last_error = ?6, updated_at = ?7 "
                           "WHERE id = ?1 AND status = ?8"));
  stmt.bind_text(1, u.expression_id)
      .bind_text(2, u.new_status)
      .bind_opt_text(3, u.simulation_id)
      .bind_opt_text(4, u.alpha_id)
      .bind_opt_text(5, u.failure_reason)
      .bind_opt_text(6, u.last_error)
      .bind_text(7, now);
  // ?8 appears only in the guarded-by-status text.
  if (!dispatching) stmt.bind_text(8, u.previous_status);
  ZYQ_TRY_STATUS(stmt.run());
  return db.changes() > 0;
}

// The current expression and the counter move share the same time.
void apply_expression_move(RunCounters& c, const RunExpressionUpdate& u, std::string now) {
  set_current_expression(c, u.expression, u.new_status, std::move(now));
  adjust_run_counters(c, u.sequence_no, u.previous_status, u.new_status);
}

}  // namespace

Result<bool> update_active_step_run_stage(const AppStorage& storage, std::string_view run_id,
                                          std::string_view stage, const Clock& clock) {
  ZYQ_TRY(auto db, open_active_workspace_db(storage));
  return write_active_stage(db, run_id, stage, db_timestamp_now(clock));
}

Status save_run_progress(const AppStorage& storage, std::string_view run_id, RunCounterCache& cache,
                         const Clock& clock) {
  // An empty write: only a dirty cache leads to a transaction, and whether it applied is dropped.
  ZYQ_TRY(bool applied, write_run_progress(storage, run_id, cache, {}, clock));
  (void)applied;
  return ok_status();
}

Result<bool> write_run_progress(const AppStorage& storage, std::string_view run_id,
                                RunCounterCache& cache, const RunProgressWrite& w,
                                const Clock& clock) {
  // Stays true unless a persisted expression row had moved on.
  bool applied = true;
  // Carries the transaction's status out of the callback, which returns nothing.
  Status written = ok_status();
  // The transaction runs under the cache mutex so that a concurrent expression update
  // waits until the row holds what the cache holds.
  ZYQ_TRY_STATUS(cache.update([&](RunCounters& c) {
    // qualified and unqualified are increments added to the cached totals.
    const bool qualification = w.qualified != 0 || w.unqualified != 0;
    // Nothing to do, so no transaction opens and applied stays true.
    if (!w.rows && !w.expression && !w.stage && !qualification && !c.dirty) return;
    // Changes go to a copy, so a rolled-back transaction leaves the cache as it was.
    RunCounters next = c;
    const std::string now = db_timestamp_now(clock);
    written = [&]() -> Status {
      ZYQ_TRY(auto db, open_active_workspace_db(storage));
      return in_transaction(db, kBeginImmediate, [&]() -> Status {
        // The caller's rows are written first, in the same transaction.
        if (w.rows) ZYQ_TRY_STATUS(w.rows(db, now));
        if (qualification) {
          next.qualified += w.qualified;
          next.unqualified += w.unqualified;
          next.dirty = true;
        }
        if (w.expression) {
          if (w.expression->persist) {
            ZYQ_TRY(applied, write_expression_row(db, *w.expression, now));
          }
          // A row that had moved on (applied false) shifts neither the current expression nor the
          // counters. With persist false, the move applies without any row write.
          if (applied) apply_expression_move(next, *w.expression, now);
        }
        // With stage_only_if_applied set, a stale expression update also skips the stage.
        if (w.stage && (applied || !w.stage_only_if_applied)) {
          ZYQ_TRY(bool staged, write_active_stage(db, run_id, *w.stage, now));
          (void)staged;  // a stopped or paused run keeps its own text
        }
        // next is dirty if the cache already was, or if the qualification or the expression moved
        // it.
        if (next.dirty) ZYQ_TRY_STATUS(write_counters(db, run_id, next, now));
        return ok_status();
      });
    }();
    // On failure, the cache keeps its old counters (still dirty if they were), so a later write
    // tries them again.
    if (!written.ok()) return;
    next.dirty = false;
    c = std::move(next);
    // The committed hook sees the counters just stored, while still inside the update callback.
    if (w.committed) w.committed(c);
  }));
  ZYQ_TRY_STATUS(std::move(written));
  return applied;
}

// ---------------------------------------------------------------------------------------
// Expression writes.

Result<bool> update_run_expression(const AppStorage& storage, RunCounterCache& cache,
                                   const RunExpressionUpdate& u, const Clock& clock) {
  // Here the row write and the cache move are two steps: the row is written first, without a
  // transaction, and the cache only after it.
  const std::string now = db_timestamp_now(clock);
  if (u.persist) {
    ZYQ_TRY(auto db, open_active_workspace_db(storage));
    ZYQ_TRY(bool applied, write_expression_row(db, u, now));
    // A row that had moved on leaves the cache untouched.
    if (!applied) return false;
  }
  ZYQ_TRY_STATUS(cache.update([&](RunCounters& c) { apply_expression_move(c, u, now); }));
  return true;
}

Status stop_run_expressions(DbConnection& db, std::string_view run_id, const std::string& now) {
  // Built once. Every open expression of the run becomes stopped; completed and failed rows keep
  // their status.
  static const std::string sql =
      std::string(
          "UPDATE step_run_expressions SET status = 'stopped', updated_at = ?2 WHERE run_id = ?1 "
          "AND status IN ") +
      std::string(kOpenExpressionStatusesSql);
  ZYQ_TRY(auto stmt, db.prepare(sql));
  stmt.bind_text(1, run_id).bind_text(2, now);
  return stmt.run();
}

Status stop_run_expressions(const AppStorage& storage, std::string_view run_id,
                            const Clock& clock) {
  ZYQ_TRY(auto db, open_active_workspace_db(storage));
  return stop_run_expressions(db, run_id, db_timestamp_now(clock));
}

// ---------------------------------------------------------------------------------------
// Whole-run operations.

Status stop_step_run(const AppStorage& storage, std::string_view run_id, std::string_view stage,
                     const Clock& clock) {
  ZYQ_TRY(auto db, open_active_workspace_db(storage));
  // The stops, recount and status change commit together, so the totals match the stopped rows.
  return in_transaction(db, kBeginImmediate, [&]() -> Status {
    const std::string now = db_timestamp_now(clock);
    ZYQ_TRY_STATUS(stop_run_expressions(db, run_id, now));
    // After the stops, no row is left in the running group, so total_running and
    // total_submit_retry recount to 0.
    ZYQ_TRY_STATUS(recount_run_totals(db, run_id, now));
    // finish is true, so finished_at gets the same now.
    return update_step_run_status(db, run_id, step_run_status::kStopped, stage, true, now);
  });
}

Status stop_unstarted_run(const AppStorage& storage, std::string_view run_id,
                          std::string_view stage, const Clock& clock) {
  // Its pending expressions become "stopped" too, so a restart takes them up again.
  return stop_step_run(storage, run_id, stage, clock);
}

Status delete_step_run(const AppStorage& storage, std::string_view run_id) {
  ZYQ_TRY(auto db, open_active_workspace_db(storage));
  // Expression rows go before the run row, both in one transaction. An unknown id deletes nothing
  // and still succeeds.
  return in_transaction(db, kBeginImmediate, [&]() -> Status {
    for (auto sql : {"DELETE FROM step_run_expressions WHERE run_id = ?1",
                     "DELETE FROM step_runs WHERE id = ?1"}) {
      ZYQ_TRY(auto stmt, db.prepare(sql));
      stmt.bind_text(1, run_id);
      ZYQ_TRY_STATUS(stmt.run());
    }
    return ok_status();
  });
}

// ---------------------------------------------------------------------------------------
// Events.

std::string runs_updated_event_for_step(std::string_view step_name) {
  // Only step1, step2 and step3 have an event. For example, "step2" gives
  // runs_updated_event_name(2), and any other name gives an empty string.
  for (int step = 1; step <= 3; ++step) {
    if (step_name == "step" + std::to_string(step)) return runs_updated_event_name(step);
  }
  return {};
}

// The result of emit is discarded.
void emit_run_event(EventHub& events, std::string_view name) { (void)events.emit(name); }

void emit_task_concurrency_updated(EventHub& events) {
  emit_run_event(events, kTaskConcurrencyUpdated);
}

}  // namespace zyq
