/*
 * Rebuilds a step run's aggregate columns from its step_run_expressions rows. recount_run_totals
 * counts all of the run's rows and sums per-status counts through count_run_expressions_by_status.
 * It takes the highest sequence_no among dispatched rows as the cursor and writes everything in
 * one conditional UPDATE. The storage overload opens the active workspace connection and stamps
 * the current time, while the connection overload joins whatever transaction the caller holds.
 */
#include "storage/db/run_totals.h"

#include "storage/db/app_databases.h"
#include "storage/db/timestamp.h"

namespace zyq {

Result<std::int64_t> count_run_expressions_by_status(DbConnection& db, std::string_view run_id,
                                                     std::initializer_list<std::string_view> statuses) {
  ZYQ_TRY(auto stmt,
          db.prepare("SELECT COUNT(1) FROM step_run_expressions WHERE run_id = ?1 AND status = ?2"));
  std::int64_t total = 0;
  for (auto status : statuses) {
    // The one prepared statement is reset and rebound for each status. For example, the statuses
    // invalid and submit_failed holding 2 and 3 rows give 5. An empty status list gives 0.
    stmt.reset();
    stmt.bind_text(1, run_id).bind_text(2, status);
    ZYQ_TRY(bool row, stmt.step());
    if (row) total += stmt.int64(0);
  }
  return total;
}

Result<std::int64_t> max_dispatched_sequence_no(DbConnection& db, std::string_view run_id) {
  // COALESCE makes a run with no dispatched rows (only pending ones, say) report cursor 0 instead
  // of NULL.
  ZYQ_TRY(auto stmt, db.prepare("SELECT COALESCE(MAX(sequence_no), 0) FROM step_run_expressions "
                                "WHERE run_id = ?1 AND status IN ('dispatching', 'submitted', "
                                "'running', 'completed', 'invalid', 'submit_retry', "
                                "'submit_failed', 'stopped')"));
  stmt.bind_text(1, run_id);
  ZYQ_TRY(bool row, stmt.step());
  return row ? stmt.int64(0) : 0;
}

Status recount_run_totals(const AppStorage& storage, std::string_view run_id) {
  ZYQ_TRY(auto db, open_active_workspace_db(storage));
  return recount_run_totals(db, run_id, db_timestamp_now());
}

Status recount_run_totals(DbConnection& db, std::string_view run_id, const std::string& now) {
  // scheduled counts every row of the run, whatever its status.
  std::int64_t scheduled = 0;
  {
    ZYQ_TRY(auto stmt, db.prepare("SELECT COUNT(1) FROM step_run_expressions WHERE run_id = ?1"));
    stmt.bind_text(1, run_id);
    ZYQ_TRY(bool row, stmt.step());
    if (row) scheduled = stmt.int64(0);
  }
  // submit_retry rows sit in the running group and also in their own total, so each one counts in
  // both total_running and total_submit_retry.
  ZYQ_TRY(auto running, count_run_expressions_by_status(
                            db, run_id, {"dispatching", "submitted", "running", "submit_retry"}));
  ZYQ_TRY(auto completed, count_run_expressions_by_status(db, run_id, {"completed"}));
  ZYQ_TRY(auto invalid, count_run_expressions_by_status(db, run_id, {"invalid", "submit_failed"}));
  ZYQ_TRY(auto submit_retry, count_run_expressions_by_status(db, run_id, {"submit_retry"}));
  // The cursor counts stopped and failed rows too, so it never falls back below a sequence number
  // that was already dispatched.
  ZYQ_TRY(auto cursor, max_dispatched_sequence_no(db, run_id));
  // IS NOT is NULL-aware, so a NULL column counts as different. When every figure already matches,
  // no row changes and updated_at keeps its old value.
  ZYQ_TRY(auto update,
          db.prepare("UPDATE step_runs SET total_scheduled = ?2, total_running = ?3, "
                     "total_completed = ?4, total_invalid = ?5, total_submit_retry = ?6, "
                     "cursor = ?7, updated_at = ?8 WHERE id = ?1 AND (total_scheduled IS NOT ?2 "
                     "OR total_running IS NOT ?3 OR total_completed IS NOT ?4 OR total_invalid "
                     "IS NOT ?5 OR total_submit_retry IS NOT ?6 OR cursor IS NOT ?7)"));
  update.bind_text(1, run_id)
      .bind_int64(2, scheduled)
      .bind_int64(3, running)
      .bind_int64(4, completed)
      .bind_int64(5, invalid)
      .bind_int64(6, submit_retry)
      .bind_int64(7, cursor)
      .bind_text(8, now);
  return update.run();
}

}  // namespace zyq
