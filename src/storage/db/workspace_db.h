#pragma once
// The per-account workspace database: its file name, its schema and the activation
// that makes a BRAIN user's workspace the active one.

#include <functional>
#include <string>
#include <string_view>

#include "app_state/app_state.h"
#include "base/result.h"
#include "storage/db/connection.h"

namespace zyq {

extern const std::string_view kWorkspaceSchemaSql;
// The local list's index in date order; run after the added `alphas` columns exist.
extern const std::string_view kWorkspaceListIndexSql;

// 1 or 0: whether the JSON check list `checks_json` (an SQL expression) holds a failing
// check other than the self-correlation check; what `alphas.has_blocking_check` stores.
std::string alpha_blocking_check_sql(std::string_view checks_json);

// The triggers that keep `alphas.has_blocking_check` derived and the statistics' indexes;
// run after the added `alphas` columns exist.
const std::string& workspace_statistics_schema_sql();

// "workspace-" + file key + "-encrypted.db": every character other than an ASCII
// letter, digit or "-" becomes one "_"; an empty id gives "default".
std::string workspace_file_key(std::string_view brain_user_id);
std::string workspace_db_file_name(std::string_view brain_user_id);

// A run that the recovery stopped, announced as a failed task.
struct InterruptedRunNotice {
  std::string step_name;
  std::string run_id;
  std::string dataset_id;
  std::string neutralization;
  std::string reason;
};
inline constexpr const char* kInterruptedRunReason =
    "应用已重启或上次运行异常中断，任务已停止，可在TolvaneAlpha工具点击继续运行";

// Starts the detached notification of one stopped run; never waited for.
using InterruptedRunNotifier = std::function<void(InterruptedRunNotice)>;

// Schema batch, the `alphas` column additions (with their back-fills) and the statistics'
// triggers and indexes on an open connection.
Status apply_workspace_schema(DbConnection& db);

// Opens (or creates) the workspace of brain_user_id, applies schema, upgrades and the
// recovery of runs left active, then sets workspace_user_id (trimmed). Activating the
// user whose workspace is already active and prepared touches no database; an upgrade
// or recovery that failed is repeated by the next activation. On failure the error
// holds only its outermost message.
Status activate_brain_workspace(AppState& state, const std::string& brain_user_id,
                                const InterruptedRunNotifier& notify);

// Stops the runs an earlier process left queued, running or stopping.
Status recover_interrupted_runs(const AppStorage& storage, const InterruptedRunNotifier& notify);

}  // namespace zyq
