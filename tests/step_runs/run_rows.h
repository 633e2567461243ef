#pragma once
// Step runs written straight into a workspace (no pool, no admission), for the executor
// tests and the crash driver: a run of n expressions, and its restart.

#include <string>
#include <string_view>

#include "app_state/app_storage.h"
#include "base/result.h"
#include "storage/db/app_databases.h"
#include "storage/db/step_run_store.h"
#include "storage/db/timestamp.h"

namespace zyq::testing_support {

// A run of `count` expressions "{run id}:rank(field_{i})", sequence numbers 1..count.
inline Status insert_step_run(const AppStorage& storage, const std::string& run_id, int count,
                              std::string_view status = "queued") {
  ZYQ_TRY(auto db, open_active_workspace_db(storage));
  const std::string now = db_timestamp_now();
  ZYQ_TRY(
      auto run,
      db.prepare(
          "INSERT INTO step_runs (id, step_name, strategy_id, dataset_id, region, delay, universe, "
          "instrument_type, neutralization, scope_hash, consumption_scope_hash, n_jobs, max_run, "
          "status, "
          "current_stage, total_generated, total_scheduled, created_at, updated_at) VALUES (?1, "
          "'step1', "
          "'step1-basic', 'analyst4', ' usa ', 1, 'TOP3000', 'EQUITY', 'SUBINDUSTRY', 'analyst4', "
          "'c-analyst4', 1, ?2, ?3, 'dispatching', ?2, ?2, ?4, ?4)"));
  run.bind_text(1, run_id).bind_int64(2, count).bind_text(3, status).bind_text(4, now);
  ZYQ_TRY_STATUS(run.run());
  ZYQ_TRY(
      auto expr,
      db.prepare("INSERT INTO step_run_expressions (id, run_id, scope_hash, expression, "
                 "expression_hash, decay, sequence_no, status, created_at, updated_at) VALUES (?1, "
                 "?2, 'analyst4', ?3, ?4, 4, ?5, 'pending', ?6, ?6)"));
  for (int i = 1; i <= count; ++i) {
    expr.reset();
    expr.bind_text(1, step_run_expression_id(run_id, i))
        .bind_text(2, run_id)
        .bind_text(3, run_id + ":rank(field_" + std::to_string(i) + ")")
        .bind_text(4, "h" + std::to_string(i))
        .bind_int64(5, i)
        .bind_text(6, now);
    ZYQ_TRY_STATUS(expr.run());
  }
  return ok_status();
}

// What the restart does to a stopped run: its resumable expressions pending, the run queued.
inline Status requeue_step_run(const AppStorage& storage, const std::string& run_id) {
  ZYQ_TRY(auto db, open_active_workspace_db(storage));
  ZYQ_TRY(auto expr,
          db.prepare(
              "UPDATE step_run_expressions SET status = 'pending' WHERE run_id = ?1 AND status IN "
              "('stopped', 'submit_retry', 'submit_failed')"));
  expr.bind_text(1, run_id);
  ZYQ_TRY_STATUS(expr.run());
  ZYQ_TRY(auto run,
          db.prepare("UPDATE step_runs SET status = 'queued', finished_at = NULL WHERE id = ?1"));
  run.bind_text(1, run_id);
  ZYQ_TRY_STATUS(run.run());
  return recount_run_totals(storage, run_id);
}

}  // namespace zyq::testing_support
