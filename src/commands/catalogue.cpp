// The one table of commands. Adding a command: write its body as a free function
// (see commands/command.h) in a `*_commands.cpp` of this folder, declare it in the
// matching header, and give its row below `bind<&body, ...>()` with its argument keys
// (a row whose body is not written yet answers that it is not available).

#include "commands/catalogue.h"

#include <algorithm>
#include <array>

#include "commands/prepare_commands.h"
#include "commands/alpha_library_commands.h"
#include "commands/alpha_sync_commands.h"
#include "commands/app_commands.h"
#include "commands/auth_commands.h"
#include "commands/lookup_commands.h"
#include "commands/notification_commands.h"
#include "commands/startup_commands.h"
#include "commands/stats_commands.h"
#include "commands/step_run_commands.h"

namespace zyq::commands {
namespace {

// Short aliases keep each row on one line: kSync runs on the calling thread and kTask as a pool
// task.
constexpr Runs kSync = Runs::kSync;
constexpr Runs kTask = Runs::kTask;
// Only kGuard makes the dispatcher run `require_workspace_session` before the body; kNo and kSelf
// rows get no before-body check, and kSelf bodies do the check themselves.
constexpr Guard kNo = Guard::kNone;
constexpr Guard kGuard = Guard::kWorkspace;
constexpr Guard kSelf = Guard::kInBody;

// A function-local static, built once on first use and shared by `command_catalogue` and
// `find_command`. The declared size and the rows listed below are both 48. Adding a row means
// raising both sizes, or the initializer no longer compiles.
const std::array<CommandSpec, 48>& table() {
  // Each `bind` checks at compile time that there is one key per body parameter after `App&`. Keys
  // are decoded in the order written. For example, `install_app_update` decodes "metadata" into
  // its first parameter and "onEvent" into its second. The guard and thread choice of a row are
  // independent of its keys.
  static const std::array<CommandSpec, 48> rows{{
      // sign-in
      {"brain_login", kTask, kNo, bind<&brain_login, "input">()},
      {"brain_complete_biometric_login", kTask, kNo, bind<&brain_complete_biometric_login, "input">()},
      {"brain_bootstrap_auth_state", kTask, kNo, bind<&brain_bootstrap_auth_state>()},
      // start-up
      {"close_startup_splashscreen", kTask, kNo, bind<&close_startup_splashscreen>()},
      {"get_runtime_timing_config", kSync, kNo, bind<&get_runtime_timing_config>()},
      // step runs
      {"brain_prepare_step1_run", kTask, kGuard, bind<&brain_prepare_step1_run, "request">()},
      {"brain_prepare_step2_run", kTask, kGuard, bind<&brain_prepare_step2_run, "request">()},
      {"brain_prepare_step3_run", kTask, kGuard, bind<&brain_prepare_step3_run, "request">()},
      {"brain_start_step1_run", kTask, kGuard, bind<&brain_start_step1_run, "request">()},
      {"brain_start_step2_run", kTask, kGuard, bind<&brain_start_step2_run, "request">()},
      {"brain_start_step3_run", kTask, kGuard, bind<&brain_start_step3_run, "request">()},
      {"brain_list_step1_runs", kTask, kNo, bind<&brain_list_step1_runs>()},
      {"brain_list_step2_runs", kTask, kNo, bind<&brain_list_step2_runs>()},
      {"brain_list_step3_runs", kTask, kNo, bind<&brain_list_step3_runs>()},
      {"brain_stop_step1_run", kTask, kNo, bind<&brain_stop_step1_run, "runId">()},
      {"brain_stop_step2_run", kTask, kNo, bind<&brain_stop_step2_run, "runId">()},
      {"brain_stop_step3_run", kTask, kNo, bind<&brain_stop_step3_run, "runId">()},
      {"brain_delete_step1_run", kTask, kNo, bind<&brain_delete_step1_run, "runId">()},
      {"brain_delete_step2_run", kTask, kNo, bind<&brain_delete_step2_run, "runId">()},
      {"brain_delete_step3_run", kTask, kNo, bind<&brain_delete_step3_run, "runId">()},
      {"brain_restart_step1_run", kTask, kGuard, bind<&brain_restart_step1_run, "runId">()},
      {"brain_restart_step2_run", kTask, kGuard, bind<&brain_restart_step2_run, "runId">()},
      {"brain_restart_step3_run", kTask, kGuard, bind<&brain_restart_step3_run, "runId">()},
      {"brain_get_task_concurrency_status", kTask, kNo, bind<&brain_get_task_concurrency_status>()},
      {"brain_get_simulation_rate_limit_status", kTask, kNo, bind<&brain_get_simulation_rate_limit_status>()},
      // alpha library
      // runs the session check in its body: the task keeps the checked client
      {"brain_sync_all_alphas", kTask, kSelf, bind<&brain_sync_all_alphas, "request">()},
      {"brain_get_alpha_sync_status", kTask, kNo, bind<&brain_get_alpha_sync_status>()},
      {"brain_list_local_alphas", kTask, kNo, bind<&brain_list_local_alphas, "query">()},
      {"brain_get_stats_dashboard", kTask, kNo, bind<&brain_get_stats_dashboard>()},
      {"brain_get_parameter_performance_stats", kTask, kNo,
       bind<&brain_get_parameter_performance_stats>()},
      {"brain_sync_alpha_detail", kTask, kGuard, bind<&brain_sync_alpha_detail, "alphaId">()},
      {"brain_get_alpha_submit_result", kTask, kSelf, bind<&brain_get_alpha_submit_result, "alphaId">()},
      {"brain_prepare_consultant_alpha_submission", kTask, kGuard,
       bind<&brain_prepare_consultant_alpha_submission, "input">()},
      {"brain_get_alpha_bootstrap_state", kTask, kNo, bind<&brain_get_alpha_bootstrap_state>()},
      {"brain_start_qualified_alpha_check", kTask, kGuard, bind<&brain_start_qualified_alpha_check, "request">()},
      {"brain_get_qualified_alpha_check_status", kTask, kNo, bind<&brain_get_qualified_alpha_check_status>()},
      {"brain_submit_alpha", kTask, kSelf, bind<&brain_submit_alpha, "alphaId">()},
      // BRAIN look-ups
      {"brain_get_data_sets", kTask, kGuard, bind<&brain_get_data_sets, "query">()},
      {"brain_get_simulation_options", kTask, kGuard, bind<&brain_get_simulation_options>()},
      {"brain_get_alpha_list_options", kTask, kGuard, bind<&brain_get_alpha_list_options, "userId">()},
      {"brain_get_challenge_leaderboard", kTask, kGuard, bind<&brain_get_challenge_leaderboard>()},
      // notifications
      {"get_feishu_notification_config", kSync, kNo, bind<&get_feishu_notification_config>()},
      {"save_feishu_notification_config", kSync, kNo,
       bind<&save_feishu_notification_config, "input">()},
      {"send_feishu_test_notification", kTask, kNo, bind<&send_feishu_test_notification>()},
      // updates and the maker's service
      {"fetch_app_update", kTask, kNo, bind<&fetch_app_update>()},
      {"install_app_update", kTask, kNo, bind<&install_app_update, "metadata", "onEvent">()},
      {"app_get_gold_group_qr", kTask, kNo, bind<&app_get_gold_group_qr, "input">()},
      {"app_get_master_group_qr", kTask, kNo, bind<&app_get_master_group_qr>()},
  }};
  // The array has static storage, so the span and the row pointers handed out stay valid for the
  // life of the program.
  return rows;
}

}  // namespace

// Catalogue order is the order the rows are written in the table above, not sorted by name.
std::span<const CommandSpec> command_catalogue() { return table(); }

// A linear scan over the 48 rows with an exact, case-sensitive byte comparison. The first row
// whose name matches is returned.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& row : table()) {
    if (row.name == name) return &row;
  }
  // No row matched: `invoke_handler` then returns false, and the host answers the call with
  // `command_not_found_text`.
  return nullptr;
}

}  // namespace zyq::commands
