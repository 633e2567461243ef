#include "storage/db/active_runs.h"

#include "storage/db/app_databases.h"

namespace zyq {

bool is_active_run_status(std::string_view status) {
  return status == "queued" || status == "running" || status == "stopping";
}

Result<std::vector<ActiveRunRow>> list_active_runs(const AppStorage& storage) {
  ZYQ_TRY(auto db, open_active_workspace_db(storage));
  ZYQ_TRY(auto stmt,
          db.prepare("SELECT id, step_name, dataset_id, neutralization, status FROM step_runs "
                     "ORDER BY created_at DESC"));
  std::vector<ActiveRunRow> runs;
  for (;;) {
    ZYQ_TRY(bool row, stmt.step());
    if (!row) break;
    ActiveRunRow run{stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3), stmt.text(4)};
    if (is_active_run_status(run.status)) runs.push_back(std::move(run));
  }
  return runs;
}

}  // namespace zyq
