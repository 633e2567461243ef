/*
 * Helpers shared by a run task and its expression tasks. They cover pinning the workspace into a
 * private copy of the storage, reading the active workspace under its lock, the halt check and the
 * stoppable wait. They also send the run events and perform the conditional expression write,
 * which goes through write_run_progress with the run's counter cache.
 */
#include "app_service/stage_runner/run_context.h"

#include "app_service/generation/text_rules.h"
#include "storage/db/app_databases.h"

namespace zyq::stage_runner {

AppStorage pin_workspace(const AppStorage& storage, const ActiveWorkspace& workspace) {
  // The copy keeps everything else but gets its own fresh slot, so later switches of the shared
  // active workspace do not reach it.
  AppStorage pinned = storage;
  pinned.active_workspace = std::make_shared<ActiveWorkspaceSlot>();
  ActiveWorkspaceSlot::Lock lock(*pinned.active_workspace);
  lock.value() = workspace;
  return pinned;
}

Result<ActiveWorkspace> current_workspace(const AppStorage& storage) {
  if (!storage.active_workspace) return make_error(kWorkspaceNotInitialized);
  ActiveWorkspaceSlot::Lock lock(*storage.active_workspace);
  // An unusable lock gives its own error, kept apart from an empty slot.
  if (!lock.usable()) return workspace_lock_error();
  if (!lock.value()) return make_error(kWorkspaceNotInitialized);
  return *lock.value();
}

Result<bool> run_halted(const RunTaskShared& run) {
  // The in-memory stop is checked first, so a requested stop is answered without touching the
  // database.
  if (run.stop.stop_requested()) return true;
  return run_is_halted(run.storage, run.run_id);
}

bool pause(const RunTaskShared& run, std::chrono::milliseconds d) {
  if (run.stop.stop_requested()) return false;
  // A sleep that ends normally still returns false if the stop arrived right at its end.
  return run.app.clock->sleep_for(d, run.stop) && !run.stop.stop_requested();
}

void emit_runs_updated(const RunTaskShared& run) {
  emit_run_event(run.app.events, run.runs_updated_event);
}

void emit_concurrency(const RunTaskShared& run) { emit_task_concurrency_updated(run.app.events); }

Status set_run_stage(const RunTaskShared& run, std::string_view stage) {
  ZYQ_TRY(bool applied, write_run_progress(run.storage, run.run_id, *run.cache, {.stage = stage},
                                           *run.app.clock));
  (void)applied;
  return ok_status();
}

Status set_stage(const ExpressionTaskContext& ctx, std::string_view stage) {
  return set_run_stage(ctx.run, stage);
}

Result<bool> record_expression(ExpressionTaskContext& ctx, ExpressionWrite write,
                               RunProgressWrite with) {
  RunExpressionUpdate update;
  update.expression_id = ctx.expression.id;
  update.expression = ctx.expression.expression;
  update.sequence_no = ctx.expression.sequence_no;
  update.previous_status = ctx.current_status;
  update.new_status = std::string(write.new_status);
  update.simulation_id = std::move(write.simulation_id);
  update.alpha_id = std::move(write.alpha_id);
  update.failure_reason = std::move(write.failure_reason);
  update.last_error = std::move(write.last_error);
  update.persist = write.persist;
  // with.expression points at this local update, so it is valid only for the write below.
  with.expression = &update;
  ZYQ_TRY(bool applied,
          write_run_progress(ctx.run.storage, ctx.run.run_id, *ctx.run.cache, with, ctx.clock()));
  // On false the status stays as it was, so the next write still names the status actually stored.
  if (applied) ctx.current_status = update.new_status;
  return applied;
}

Result<bool> record_and_announce(ExpressionTaskContext& ctx, ExpressionWrite write,
                                 RunProgressWrite with) {
  ZYQ_TRY(bool applied, record_expression(ctx, std::move(write), std::move(with)));
  // The event is sent whether or not the write applied, but not when the write returned an error.
  emit_runs_updated(ctx.run);
  return applied;
}

std::string with_sequence(std::string_view pattern, std::uint64_t sequence_no) {
  return fill_placeholder(pattern, std::to_string(sequence_no));
}

}  // namespace zyq::stage_runner
