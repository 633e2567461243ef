#include "commands/alpha_sync_commands.h"

#include "app_service/alphas/alpha_sync.h"
#include "app_service/alphas/alpha_sync_source.h"
#include "app_state/app_state.h"
#include "storage/db/app_databases.h"
#include "storage/db/connection_pool.h"
#include "wqb/client/workspace_guard.h"

namespace zyq::commands {

Result<nlohmann::ordered_json> brain_sync_all_alphas(App& app,
                                                     const alphas::AlphaSyncRequest& request) {
  // The client stays bound to the checked user; the task writes into the workspace that
  // is active now, whatever becomes active later.
  ZYQ_TRY(BrainClient client, require_workspace_session(*app.state));
  ZYQ_TRY_STATUS(alphas::check_alpha_sync_bounds(request));
  ZYQ_TRY(auto workspace_db, alphas::active_workspace_path(app.state->storage));
  return alphas::start_alpha_sync(app, request, alphas::brain_alpha_sync_source(std::move(client)),
                                  workspace_db);
}

Result<nlohmann::ordered_json> brain_get_alpha_sync_status(App& app) {
  return alphas::alpha_sync_status_answer(app);
}

Result<nlohmann::ordered_json> brain_get_alpha_bootstrap_state(App& app) {
  ZYQ_TRY(auto db, open_active_workspace_db(app.state->storage));
  ZYQ_TRY(std::int64_t count, db.query_int64("SELECT COUNT(1) FROM alphas"));
  nlohmann::ordered_json answer;
  answer["alphaCount"] = static_cast<std::uint64_t>(count < 0 ? 0 : count);
  answer["requiresInitialSync"] = count == 0;
  // Told once, at the start that found it: a database that could not be read was kept
  // aside and an empty one made in its place.
  if (app.state->storage.db_pool) {
    const auto moved = app.state->storage.db_pool->take_moved_aside();
    if (!moved.empty()) {
      std::string names;
      for (const auto& path : moved) names += (names.empty() ? "" : "、") + path.filename().string();
      answer["movedAsideNotice"] = "本地数据库文件 " + names +
                                   " 已损坏或无法读取，原文件已改名保留在同一文件夹（.unreadable-时间），"
                                   "并已新建空数据库；线上 Alpha 可重新同步。";
    }
  }
  return answer;
}

}  // namespace zyq::commands
