/*
 * Drives one step run on its task thread from "queued" to its end. The executor claims the run and
 * builds its counter cache. It then loops, taking batches of up to n_jobs runnable expressions and
 * passing each through monitor_simulation, in parallel when there is more than one. It saves
 * progress and pauses between batches. The loop ends on a stop request, a halted status read back
 * from the row, a cut-short pause, an empty batch (completion) or an error, which sends the run
 * through fail(). Each expression task turns its own failure into a spent attempt and a retry or
 * final status, so one expression's error never ends the run.
 */
#include "app_service/stage_runner/run_executor.h"

#include <thread>
#include <vector>

#include "app_service/stage_runner/run_context.h"
#include "app_service/stage_runner/simulation_dispatch.h"
#include "app_service/stage_runner/simulation_monitor.h"
#include "base/elapsed_time.h"
#include "notifications/send_event_notification.h"
#include "storage/db/run_expression_attempts.h"
#include "wqb/client/alpha.h"

namespace zyq::stage_runner {
namespace {

namespace rs = step_run_status;
namespace st = run_expression_status;

constexpr const char* kStageTakingOver = "正在准备任务数据";
constexpr const char* kStageBatch = "正在准备回测第 {} 条表达式";
constexpr const char* kStageFailed = "任务因异常中断，可点击继续运行重试";
constexpr const char* kTaskFailedReason = "任务执行过程中发生异常，已自动停止，可手动继续运行";
constexpr const char* kExpressionRetryReason = "刚才处理失败了，稍后会自动再试一次";
constexpr std::chrono::seconds kCyclePause{1};

// Any exception from the flow is turned into an error Status, so a thread started by run_batch
// never lets one escape. On success the flow has already recorded its outcome, so nothing is
// written here.
void run_expression_task(ExpressionTaskContext& ctx) {
  Status flow = ok_status();
  try {
    flow = monitor_simulation(ctx);
  } catch (const std::exception& e) {
    flow = make_error(std::string("expression task failed: ") + e.what());
  } catch (...) {
    flow = make_error("expression task failed");
  }
  if (flow.ok()) return;
  const Error& error = flow.error();
  // Every failed flow spends one attempt of the expression's budget.
  auto attempts = add_run_expression_attempt(ctx.storage(), ctx.expression.id);
  // If the attempt counter could not be written, the expression counts as not exhausted and gets
  // submit_retry. For a bound of 3, the third failed flow returns 3 and the expression becomes
  // submit_failed.
  const bool exhausted = attempts.ok() && *attempts >= kMaxExpressionAttempts;
  // An exhausted expression keeps a summary of the error message as its reason, and a retried one
  // gets the fixed retry text. The full error text goes in the last field in both cases.
  ExpressionWrite write{
      exhausted ? st::kSubmitFailed : st::kSubmitRetry, ctx.followed_simulation_id, std::nullopt,
      exhausted ? summarize_response_body(error.message()) : std::string(kExpressionRetryReason),
      error.full()};
  (void)record_expression(ctx, std::move(write));
  (void)save_run_progress(ctx.storage(), ctx.run.run_id, *ctx.run.cache, ctx.clock());
}

// Holds only a reference to the shared run state. The cache that drive creates lives in
// RunTaskShared, so a fail() called from run_step_executor's catch sees the same cache.
class Executor {
 public:
  explicit Executor(RunTaskShared& run) : run_(run) {}

  void run() {
    auto ended = drive();
    // An error from drive at any point, including after the run was taken, ends the run through
    // fail().
    if (!ended.ok()) fail();
  }

  // The failure path: counters saved, totals recounted, the run stopped with the text
  // that invites a restart, TaskFailed, both events. The error itself is dropped.
  void fail() {
    // A poisoned cache is not saved, so counters a throwing body may have left half-updated are
    // never written. The recount below rebuilds the totals from the rows either way.
    if (run_.cache && !run_.cache->poisoned())
      (void)save_run_progress(run_.storage, run_.run_id, *run_.cache, clock());
    (void)recount_run_totals(run_.storage, run_.run_id);
    // Only a queued or running run is stopped, so a status set meanwhile by another path is kept.
    // The TaskFailed notification is sent only when this update applied and app state exists.
    auto stopped =
        update_step_run_status_from(run_.storage, run_.run_id, {rs::kQueued, rs::kRunning},
                                    rs::kStopped, kStageFailed, /*finish=*/true, clock());
    if (stopped.ok() && *stopped && run_.app.state) {
      auto row = load_step_run(run_.storage, run_.run_id);
      if (row.ok() && *row) {
        notifications::TaskFailed event;
        event.step_name = (*row)->step_name;
        event.task_number = (*row)->id;
        event.dataset = (*row)->dataset_id;
        event.neutralization = (*row)->neutralization;
        event.reason = kTaskFailedReason;
        notifications::send_event_notification(*run_.app.state, std::move(event));
      }
    }
    emit_runs_updated(run_);
    emit_concurrency(run_);
  }

 private:
  const Clock& clock() const { return *run_.app.clock; }

  // The run's end when it leaves by a stop or pause: the counters saved, the totals
  // recounted from the rows, both events.
  void end_halted() {
    if (run_.cache) (void)save_run_progress(run_.storage, run_.run_id, *run_.cache, clock());
    (void)recount_run_totals(run_.storage, run_.run_id);
    emit_runs_updated(run_);
    emit_concurrency(run_);
  }

  Status drive() {
    // Only a queued run is taken: a stop made before this task started holds.
    ZYQ_TRY(bool taken,
            update_step_run_status_from(run_.storage, run_.run_id, {rs::kQueued}, rs::kRunning,
                                        kStageTakingOver, /*finish=*/false, clock()));
    // A run that is no longer queued is left untouched. No cache is built and no events are
    // emitted beyond this point.
    if (!taken) return ok_status();
    emit_runs_updated(run_);
    // The attempt budgets start again from zero on every take, so a restart gives each expression
    // its full number of attempts.
    ZYQ_TRY_STATUS(reset_run_expression_attempts(run_.storage, run_.run_id));
    ZYQ_TRY(auto first, load_step_run(run_.storage, run_.run_id));
    if (!first) return ok_status();
    run_.cache = RunCounterCache::from_record(*first);

    while (true) {
      if (run_.stop.stop_requested()) {
        end_halted();
        return ok_status();
      }
      // The first cycle works on the row just loaded for the cache.
      std::optional<StepRunRecord> row = std::exchange(first, std::nullopt);
      if (!row) {
        ZYQ_TRY(row, load_step_run(run_.storage, run_.run_id));
      }
      if (!row) return ok_status();
      // A halted status written by another path while the previous batch ran is noticed here, at
      // the start of the next cycle.
      if (is_halted_run_status(row->status)) {
        end_halted();
        return ok_status();
      }
      // An n_jobs of 0 is treated as 1. An empty batch means nothing is left to run, and the run
      // completes.
      const std::uint64_t n_jobs = std::max<std::uint64_t>(1, row->n_jobs);
      ZYQ_TRY(auto batch, select_runnable_expressions(run_.storage, run_.run_id, n_jobs));
      if (batch.empty()) return complete();

      ZYQ_TRY_STATUS(set_run_stage(run_, with_sequence(kStageBatch, batch.front().sequence_no)));
      emit_runs_updated(run_);
      run_batch(*row, std::move(batch));
      ZYQ_TRY_STATUS(save_run_progress(run_.storage, run_.run_id, *run_.cache, clock()));
      emit_runs_updated(run_);
      if (!pause(run_, kCyclePause)) {
        end_halted();
        return ok_status();
      }
    }
  }

  // Each expression gets its own context, with its status copied before the record is moved in. A
  // single expression runs on this thread. Otherwise each runs on its own thread and all are
  // joined before returning. The vector is reserved and never grows, so the references the threads
  // capture stay valid.
  void run_batch(const StepRunRecord& row, std::vector<StepRunExpressionRecord> batch) {
    std::vector<ExpressionTaskContext> contexts;
    contexts.reserve(batch.size());
    for (auto& e : batch) {
      std::string status = e.status;
      contexts.push_back(
          ExpressionTaskContext{run_, row, std::move(e), std::move(status), std::nullopt});
    }
    if (contexts.size() == 1) {
      run_expression_task(contexts.front());
      return;
    }
    std::vector<std::thread> tasks;
    tasks.reserve(contexts.size());
    for (auto& ctx : contexts) tasks.emplace_back([&ctx] { run_expression_task(ctx); });
    for (auto& t : tasks) t.join();
  }

  // Only a running run becomes completed. The counters are saved first and the totals are
  // recounted before the row is reloaded, so the notification reads the final totals and
  // finished_at.
  Status complete() {
    ZYQ_TRY_STATUS(save_run_progress(run_.storage, run_.run_id, *run_.cache, clock()));
    ZYQ_TRY(bool completed,
            update_step_run_status_from(run_.storage, run_.run_id, {rs::kRunning}, rs::kCompleted,
                                        kStageCompleted, /*finish=*/true, clock()));
    (void)recount_run_totals(run_.storage, run_.run_id);
    if (completed) {
      ZYQ_TRY(auto row, load_step_run(run_.storage, run_.run_id));
      if (row && run_.app.state) {
        notifications::TaskCompleted event;
        event.step_name = row->step_name;
        event.task_number = row->id;
        event.dataset = row->dataset_id;
        event.neutralization = row->neutralization;
        event.elapsed = elapsed_between(row->created_at, row->finished_at);
        event.total = row->total_scheduled;
        event.completed = row->total_completed;
        event.failed = row->total_invalid;
        event.qualified = row->total_qualified;
        notifications::send_event_notification(*run_.app.state, std::move(event));
      }
    }
    emit_runs_updated(run_);
    emit_concurrency(run_);
    return ok_status();
  }

  RunTaskShared& run_;
};

}  // namespace

// The active workspace is pinned into the storage before the task is registered, and a failure to
// read it starts nothing. The inputs are moved into a shared_ptr that the task's lambda owns for
// its whole life.
Status start_run_executor(App& app, RunExecutorInputs inputs) {
  ZYQ_TRY(ActiveWorkspace workspace, current_workspace(inputs.storage));
  inputs.storage = pin_workspace(inputs.storage, workspace);
  auto shared = std::make_shared<RunExecutorInputs>(std::move(inputs));
  const std::string key = shared->run_id;
  return app.tasks.start(key, [&app, shared](std::stop_token stop) {
    run_step_executor(app, *shared, std::move(stop));
  });
}

// The storage is pinned again when the workspace can be read; otherwise it is used as passed in.
void run_step_executor(App& app, const RunExecutorInputs& inputs, std::stop_token stop) {
  AppStorage storage = inputs.storage;
  if (auto workspace = current_workspace(inputs.storage); workspace.ok())
    storage = pin_workspace(storage, *workspace);
  RunTaskShared run{app,           std::move(storage),        inputs.client,
                    inputs.run_id, inputs.runs_updated_event, nullptr,
                    stop};
  Executor executor(run);
  try {
    executor.run();
  } catch (...) {
    // A body that threw inside the counter cache poisons it; the run ends as a failure.
    executor.fail();
  }
}

}  // namespace zyq::stage_runner
