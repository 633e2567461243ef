#pragma once
// What one run task shares with its expression tasks, the per-expression context, and
// the small steps every part of the simulation flow repeats: the halt check, the
// conditional expression write, the progress line, the run event and the stoppable wait.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app_state/app_storage.h"
#include "base/clock.h"
#include "base/result.h"
#include "runtime/app.h"
#include "storage/db/step_run_store.h"
#include "wqb/client/brain_client.h"

namespace zyq::stage_runner {

// Per run task. `storage` is pinned to the workspace that was active when the run was
// started, so a task never writes into another account's database.
struct RunTaskShared {
  App& app;
  AppStorage storage;
  BrainClient client;
  std::string run_id;
  std::string runs_updated_event;
  std::shared_ptr<RunCounterCache> cache;
  std::stop_token stop;
};

struct ExpressionTaskContext {
  RunTaskShared& run;
  StepRunRecord run_record;
  StepRunExpressionRecord expression;
  // The status last written for the expression (the previous status of the next write).
  std::string current_status;
  // The simulation being followed: kept by a failed flow's retry even when its own write
  // failed, so the next attempt follows it instead of simulating again.
  std::optional<std::string> followed_simulation_id;

  const Clock& clock() const { return *run.app.clock; }
  const AppStorage& storage() const { return run.storage; }
};

// An AppStorage whose active slot holds `workspace` for good (same key and pool).
AppStorage pin_workspace(const AppStorage& storage, const ActiveWorkspace& workspace);
// The active workspace of `storage` now; kWorkspaceNotInitialized when none.
Result<ActiveWorkspace> current_workspace(const AppStorage& storage);

// true when the task must end: its stop was requested, or the run is stopped, paused or
// gone (a missing row reads as stopped).
Result<bool> run_halted(const RunTaskShared& run);

// Sleeps on the app clock; false when the stop was requested (at once, not at the end).
bool pause(const RunTaskShared& run, std::chrono::milliseconds d);

void emit_runs_updated(const RunTaskShared& run);
void emit_concurrency(const RunTaskShared& run);

// The progress line, written only while the run is active (with the counters, when they
// changed, in the same commit).
Status set_stage(const ExpressionTaskContext& ctx, std::string_view stage);
Status set_run_stage(const RunTaskShared& run, std::string_view stage);

struct ExpressionWrite {
  std::string_view new_status;
  std::optional<std::string> simulation_id;
  std::optional<std::string> alpha_id;
  std::optional<std::string> failure_reason;
  std::optional<std::string> last_error;
  bool persist = true;
};

// The conditional write (previous status = ctx.current_status), written with the run's
// counters and the rest of the moment (`with`: progress line, further rows) in one
// commit. true when applied, and the context's status moves on; false when the row had
// moved on (stop, pause, delete).
Result<bool> record_expression(ExpressionTaskContext& ctx, ExpressionWrite write,
                               RunProgressWrite with = {});

// record_expression, then the run event.
Result<bool> record_and_announce(ExpressionTaskContext& ctx, ExpressionWrite write,
                                 RunProgressWrite with = {});

// "第 {} 条…" texts: the placeholder replaced by the sequence number.
std::string with_sequence(std::string_view pattern, std::uint64_t sequence_no);

}  // namespace zyq::stage_runner
