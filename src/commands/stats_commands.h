#pragma once
// The statistics page's commands and the challenge standing.

#include "base/result.h"
#include "runtime/app.h"
#include "runtime/json_text.h"

namespace zyq::commands {

// `StatsDashboard` of the active workspace.
Result<JsonText> brain_get_stats_dashboard(App& app);

// The parameter-performance rows of the active workspace's library, as an array.
Result<JsonText> brain_get_parameter_performance_stats(App& app);

// The signed-in user's row of the current challenge.
Result<JsonText> brain_get_challenge_leaderboard(App& app);

}  // namespace zyq::commands
