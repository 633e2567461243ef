/*
 * Step-run commands for steps 1 to 3, where each public function forwards to a shared helper with
 * its step number. Starting checks the workspace session, reads the concurrency bound from the
 * client, prepares the step's pool, creates the run row and then launches an executor task; if the
 * launch fails, the row is stopped. Stop, delete and restart first confirm that the run belongs to
 * the step. They end its live task through app.tasks before changing the row, so an executor never
 * writes after or alongside them. Starts, stops and failed launches emit the concurrency event.
 */
#include "commands/step_run_commands.h"

#include "app_service/stage_runner/run_creator.h"
#include "app_service/stage_runner/run_executor.h"
#include "app_service/stage_runner/simulation_dispatch.h"
#include "app_state/app_state.h"
#include "base/expression_hash.h"
#include "commands/prepare_commands.h"
#include "storage/db/workspace_upgrade.h"
#include "wqb/client/workspace_guard.h"

namespace zyq::commands {
namespace {

using Json = nlohmann::ordered_json;
using stage_runner::CreatedStepRun;

// Maps a step number to the stored step name, e.g. 2 gives "step2", which rows are matched
// against.
std::string step_name_of(int step) { return "step" + std::to_string(step); }

// Serialises compactly. The replace handler turns invalid UTF-8 into replacement characters
// instead of throwing during the dump.
JsonText text_of(const Json& j) {
  return JsonText{j.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

// The answer to a start or restart: the mode, whether the pool was reused, and the run's summary
// under "task".
JsonText run_start_result(std::string_view mode, bool reused, const StepRunRecord& run) {
  Json j;
  j["mode"] = mode;
  j["reusedExpressionPool"] = reused;
  j["task"] = step_run_summary_json(summarize_step_run(run));
  return text_of(j);
}

// Starts the run's executor as its live task. A run that cannot be started must not stay
// "queued" holding a place, so it is stopped with a message the user can act on.
Status start_executor(App& app, const StepRunRecord& run, BrainClient client) {
  stage_runner::RunExecutorInputs inputs{run.id, runs_updated_event_for_step(run.step_name),
                                         app.state->storage, std::move(client)};
  // The event is sent on the failure path too, because stopping the queued run changes the count
  // of active runs.
  if (auto started = stage_runner::start_run_executor(app, std::move(inputs)); !started.ok()) {
    (void)stop_unstarted_run(app.state->storage, run.id, kStartFailedStageText, *app.clock);
    emit_task_concurrency_updated(app.events);
    return make_error(kRunStartFailed);
  }
  emit_task_concurrency_updated(app.events);
  return ok_status();
}

// Fills a create request from the pool's scope; for step 2 the run id prefix is "step2-run". The
// bound becomes the run's concurrency limit. The row is created before the executor starts, and
// the answer's mode and reuse flag come from create_step_run, not from the pool.
template <class Pool>
Result<JsonText> start_run(App& app, int step, BrainClient client, std::uint64_t bound,
                           const Pool& pool, std::uint64_t max_run) {
  const RunScope& scope = pool.run_scope;
  stage_runner::StepRunCreateRequest request;
  request.step_name = step_name_of(step);
  request.run_id_prefix = request.step_name + "-run";
  request.strategy_id = scope.strategy_id;
  request.dataset_id = scope.dataset_id;
  request.region = scope.region;
  request.universe = scope.universe;
  request.instrument_type = scope.instrument_type;
  request.neutralization = scope.neutralization;
  request.delay = scope.delay;
  request.scope_hash = scope.scope_key;
  // The step name and all the scope fields go into the consumption key before it is hashed,
  // whereas scope_hash is the scope key as it stands.
  request.consumption_scope_hash = expression_hash(
      consumption_scope_key(request.step_name, scope.scope_key, scope.region, scope.delay,
                            scope.universe, scope.instrument_type, scope.neutralization));
  request.max_run = max_run;
  request.total_generated = pool.total_expression_count;
  request.pool_reused = pool.reused;
  request.concurrency_limit = bound;
  ZYQ_TRY(CreatedStepRun created,
          stage_runner::create_step_run(app.state->storage, request, *app.clock));
  ZYQ_TRY_STATUS(start_executor(app, created.run, std::move(client)));
  return run_start_result(created.mode, created.pool_reused, created.run);
}

Result<JsonText> list_runs(App& app, int step) {
  ZYQ_TRY(auto runs, list_step_runs_for_step(app.state->storage, step_name_of(step)));
  return JsonText{serialize_step_run_list(runs)};
}

Result<JsonText> stop_run(App& app, int step, const std::string& run_id) {
  const AppStorage& storage = app.state->storage;
  // Loading first refuses an unknown id or another step's run, before any task is touched.
  ZYQ_TRY_STATUS(load_step_run_for_step(storage, run_id, step_name_of(step)));
  // The executor ends first: nothing it would still write can follow the stop.
  app.tasks.stop_and_join(run_id);
  ZYQ_TRY_STATUS(stop_step_run(storage, run_id, kUserStopStageText, *app.clock));
  emit_task_concurrency_updated(app.events);
  return JsonText::null();
}

Result<JsonText> delete_run(App& app, int step, const std::string& run_id) {
  const AppStorage& storage = app.state->storage;
  ZYQ_TRY(auto run, load_step_run_for_step(storage, run_id, step_name_of(step)));
  // An active run must be stopped first, so a delete never ends a running executor itself.
  if (is_active_run_status(run.status)) return make_error(kRunDeleteWhileActive);
  // A paused run's executor may not have noticed the pause yet.
  app.tasks.stop_and_join(run_id);
  ZYQ_TRY_STATUS(delete_step_run(storage, run_id));
  return JsonText::null();
}

Result<JsonText> restart_run(App& app, int step, const std::string& run_id) {
  const AppStorage& storage = app.state->storage;
  // The session and the bound come first, so a missing session fails before storage is read.
  ZYQ_TRY(BrainClient client, require_workspace_session(*app.state));
  ZYQ_TRY(std::uint64_t bound, stage_runner::max_concurrent_runs(client));
  ZYQ_TRY(auto run, load_step_run_for_step(storage, run_id, step_name_of(step)));
  ZYQ_TRY_STATUS(stage_runner::check_restartable(run));
  const char* limit_text = step == 1 ? kLimitReachedForRestartStep1 : kLimitReachedForRestart;
  ZYQ_TRY(std::uint64_t active, count_active_step_runs(storage));
  // The count is checked before the run is resumed: with a bound of 3 and 3 active runs, the
  // restart is refused without touching the row. Step 1 uses its own wording.
  if (active >= bound) return make_error(stage_runner::limit_reached_message(limit_text, bound));

  // The run is stopped or paused, so its previous executor (if it has not ended yet) is
  // on its way out; wait for it so the new one is the only one.
  app.tasks.stop_and_join(run_id);
  ZYQ_TRY(bool resumed,
          stage_runner::resume_step_run(storage, run_id, bound, limit_text, *app.clock));
  if (!resumed) return make_error(kNothingLeftToResume);

  // If the run resumed but cannot be read back, the row is stopped so it does not stay queued.
  // Then the load error, or kResumedButNotLoaded when no row came back, is returned.
  auto loaded = load_step_run(storage, run_id);
  if (!loaded.ok() || !loaded->has_value()) {
    (void)stop_unstarted_run(storage, run_id, kStartFailedStageText, *app.clock);
    emit_task_concurrency_updated(app.events);
    if (!loaded.ok()) return std::move(loaded).error();
    return make_error(kResumedButNotLoaded);
  }
  ZYQ_TRY_STATUS(start_executor(app, **loaded, std::move(client)));
  // The answer is fixed to mode "resumed" with reusedExpressionPool true, unlike a start, whose
  // values come from create_step_run.
  return run_start_result("resumed", true, **loaded);
}

}  // namespace

// An empty optional from load_step_run becomes kRunNotFound, and a storage error passes through
// unchanged.
Result<StepRunRecord> load_step_run_for_step(const AppStorage& storage, std::string_view run_id,
                                             std::string_view step_name) {
  ZYQ_TRY(auto run, load_step_run(storage, run_id));
  if (!run) return make_error(stage_runner::kRunNotFound);
  if (run->step_name != step_name) {
    return make_error("任务 " + std::string(run_id) + " 不属于 " + std::string(step_name));
  }
  return std::move(*run);
}

Result<JsonText> brain_start_step1_run(App& app, const Step1FlowRequest& request) {
  // The session and the bound are read before the pool is prepared, so a missing session or a
  // failed limit query stops before any pool work. Only step 1 hands the client to pool
  // preparation.
  ZYQ_TRY(BrainClient client, require_workspace_session(*app.state));
  ZYQ_TRY(std::uint64_t bound, stage_runner::max_concurrent_runs(client));
  ZYQ_TRY(auto pool, prepare_step1_pool(app, request, client));
  return start_run(app, 1, std::move(client), bound, pool, request.max_run);
}

Result<JsonText> brain_start_step2_run(App& app, const Step2FlowRequest& request) {
  ZYQ_TRY(BrainClient client, require_workspace_session(*app.state));
  ZYQ_TRY(std::uint64_t bound, stage_runner::max_concurrent_runs(client));
  ZYQ_TRY(auto pool, prepare_step2_pool(app, request));
  return start_run(app, 2, std::move(client), bound, pool, request.max_run);
}

Result<JsonText> brain_start_step3_run(App& app, const Step3FlowRequest& request) {
  ZYQ_TRY(BrainClient client, require_workspace_session(*app.state));
  ZYQ_TRY(std::uint64_t bound, stage_runner::max_concurrent_runs(client));
  ZYQ_TRY(auto pool, prepare_step3_pool(app, request));
  return start_run(app, 3, std::move(client), bound, pool, request.max_run);
}

Result<JsonText> brain_list_step1_runs(App& app) { return list_runs(app, 1); }
Result<JsonText> brain_list_step2_runs(App& app) { return list_runs(app, 2); }
Result<JsonText> brain_list_step3_runs(App& app) { return list_runs(app, 3); }

Result<JsonText> brain_stop_step1_run(App& app, const std::string& run_id) {
  return stop_run(app, 1, run_id);
}
Result<JsonText> brain_stop_step2_run(App& app, const std::string& run_id) {
  return stop_run(app, 2, run_id);
}
Result<JsonText> brain_stop_step3_run(App& app, const std::string& run_id) {
  return stop_run(app, 3, run_id);
}

Result<JsonText> brain_delete_step1_run(App& app, const std::string& run_id) {
  return delete_run(app, 1, run_id);
}
Result<JsonText> brain_delete_step2_run(App& app, const std::string& run_id) {
  return delete_run(app, 2, run_id);
}
Result<JsonText> brain_delete_step3_run(App& app, const std::string& run_id) {
  return delete_run(app, 3, run_id);
}

Result<JsonText> brain_restart_step1_run(App& app, const std::string& run_id) {
  return restart_run(app, 1, run_id);
}
Result<JsonText> brain_restart_step2_run(App& app, const std::string& run_id) {
  return restart_run(app, 2, run_id);
}
Result<JsonText> brain_restart_step3_run(App& app, const std::string& run_id) {
  return restart_run(app, 3, run_id);
}

// Here the bound comes from make_brain_client on the current state, not from
// require_workspace_session. availableCount is the bound minus the active count, held at 0 when
// active exceeds it: with a bound of 3, 1 active gives 2 and 5 active give 0.
Result<nlohmann::ordered_json> brain_get_task_concurrency_status(App& app) {
  ZYQ_TRY(std::uint64_t active, count_active_step_runs(app.state->storage));
  ZYQ_TRY(std::uint64_t bound, stage_runner::max_concurrent_runs(make_brain_client(*app.state)));
  Json j;
  j["activeCount"] = active;
  j["maxConcurrent"] = bound;
  j["availableCount"] = active <= bound ? bound - active : 0;
  return j;
}

// Reads the current value from the shared rate-limit holder and formats it with
// write_simulation_rate_limit.
Result<nlohmann::ordered_json> brain_get_simulation_rate_limit_status(App& app) {
  return stage_runner::write_simulation_rate_limit(app.state->simulation_rate_limit->get());
}

}  // namespace zyq::commands
