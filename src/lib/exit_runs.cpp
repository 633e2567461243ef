#include "lib/exit_runs.h"

#include <string>

#include "app_state/app_state.h"
#include "storage/db/active_runs.h"
#include "storage/db/app_databases.h"
#include "storage/db/run_totals.h"
#include "storage/db/timestamp.h"

namespace zyq {
namespace {

Status stop_run_expressions(const AppStorage& storage, const std::string& run_id, const std::string& now) {
  ZYQ_TRY(DbConnection db, open_active_workspace_db(storage));
  ZYQ_TRY(DbStatement stmt,
          db.prepare("UPDATE step_run_expressions SET status = 'stopped', updated_at = ?2 WHERE run_id = ?1 "
                     "AND status IN ('pending', 'dispatching', 'submitted', 'running', 'submit_retry')"));
  stmt.bind_text(1, run_id).bind_text(2, now);
  return stmt.run();
}

Status mark_run_stopped(const AppStorage& storage, const std::string& run_id, const std::string& now) {
  ZYQ_TRY(DbConnection db, open_active_workspace_db(storage));
  ZYQ_TRY(DbStatement stmt,
          db.prepare("UPDATE step_runs SET status = ?2, current_stage = ?3, updated_at = ?4, "
                     "finished_at = COALESCE(?5, finished_at) WHERE id = ?1"));
  stmt.bind_text(1, run_id).bind_text(2, "stopped").bind_text(3, kUserStopStage).bind_text(4, now).bind_text(5, now);
  return stmt.run();
}

}  // namespace

Status stop_active_runs_on_exit(App& app) {
  if (!app.state) return make_error(kWorkspaceNotInitialized);
  const AppStorage& storage = app.state->storage;
  ZYQ_TRY(auto runs, list_active_runs(storage));
  for (const auto& run : runs) {
    ZYQ_TRY_STATUS(stop_run_expressions(storage, run.id, db_timestamp_now(*app.clock)));
    ZYQ_TRY_STATUS(recount_run_totals(storage, run.id));
    ZYQ_TRY_STATUS(mark_run_stopped(storage, run.id, db_timestamp_now(*app.clock)));
  }
  return ok_status();
}

}  // namespace zyq
