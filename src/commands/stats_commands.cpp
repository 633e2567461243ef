/*
 * The two dashboard commands open the active workspace's database on each call and serialise what
 * the stats service loads. The leaderboard command passes the core's answer text through
 * unchanged.
 */
#include "commands/stats_commands.h"

#include "app_service/stats/stats_dashboard.h"
#include "app_state/app_state.h"
#include "storage/db/app_databases.h"
#include "wqb/client/competition.h"

namespace zyq::commands {

Result<JsonText> brain_get_stats_dashboard(App& app) {
  ZYQ_TRY(auto db, open_active_workspace_db(app.state->storage));
  ZYQ_TRY(auto dashboard, stats::load_stats_dashboard(db, app.clock->now()));
  return JsonText{json::to_json_text(dashboard)};
}

Result<JsonText> brain_get_parameter_performance_stats(App& app) {
  ZYQ_TRY(auto db, open_active_workspace_db(app.state->storage));
  ZYQ_TRY(auto rows, stats::load_parameter_performance(db));
  return JsonText{json::to_json_text(rows)};
}

Result<JsonText> brain_get_challenge_leaderboard(App& app) {
  // The fully qualified name calls the core function of the same name rather than recursing into
  // this command.
  ZYQ_TRY(std::string answer, ::zyq::brain_get_challenge_leaderboard(*app.state));
  return JsonText{std::move(answer)};
}

}  // namespace zyq::commands
