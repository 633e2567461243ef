/*
 * Applies the active-run status rule in two forms, a C++ check and an SQL list. It uses them to
 * count the active step runs of the active workspace database and to reshape the rows of
 * list_active_step_runs.
 */
#include "storage/db/active_runs.h"

#include "storage/db/app_databases.h"
#include "storage/db/step_run_store.h"

namespace zyq {

bool is_active_run_status(std::string_view status) {
  return status == step_run_status::kQueued || status == step_run_status::kRunning ||
         status == step_run_status::kStopping;
}

const std::string_view kActiveRunStatusesSql = "('queued', 'running', 'stopping')";

Result<std::uint64_t> count_active_step_runs(DbConnection& db) {
  // Built once on the first call, so every call passes the same text to prepare.
  static const std::string sql = std::string("SELECT COUNT(1) FROM step_runs WHERE status IN ") +
                                 std::string(kActiveRunStatusesSql);
  ZYQ_TRY(std::int64_t count, db.query_int64(sql));
  // A negative count is clamped to zero before the unsigned cast, so it cannot wrap to a huge
  // value.
  return static_cast<std::uint64_t>(count < 0 ? 0 : count);
}

Result<std::uint64_t> count_active_step_runs(const AppStorage& storage) {
  // Fails with the not-initialized error before any workspace is activated.
  ZYQ_TRY(auto db, open_active_workspace_db(storage));
  return count_active_step_runs(db);
}

Result<std::vector<ActiveRunRow>> list_active_runs(const AppStorage& storage) {
  ZYQ_TRY(auto active, list_active_step_runs(storage));
  std::vector<ActiveRunRow> runs;
  runs.reserve(active.size());
  // The fields are moved, not copied, because `active` is a local that ends with this function.
  for (auto& run : active) {
    runs.push_back(ActiveRunRow{std::move(run.id), std::move(run.step_name),
                                std::move(run.dataset_id), std::move(run.neutralization),
                                std::move(run.status)});
  }
  return runs;
}

}  // namespace zyq
