#pragma once
// The run executor's entry: the commands call start_run_executor right after a run was
// created ("queued") or set back to "queued" by a restart. It starts run_step_executor
// as the run's live task in app.tasks (key = run id), so a run has at most one task;
// stop, delete, an account switch and the exit stop it through its stop token.

#include <memory>
#include <stop_token>
#include <string>

#include "app_state/app_storage.h"
#include "base/result.h"
#include "runtime/app.h"
#include "wqb/client/brain_client.h"

namespace zyq::stage_runner {

// The progress line of a run that has worked through all its expressions.
inline constexpr const char* kStageCompleted = "本轮任务已全部跑完";

struct RunExecutorInputs {
  std::string run_id;
  // "step1:runs-updated", "step2:runs-updated" or "step3:runs-updated".
  std::string runs_updated_event;
  // The storage of the workspace the run was started in (AppState::storage); every
  // store call of the task opens that workspace through the pooled connection.
  AppStorage storage;
  // Bound to the workspace user by require_workspace_session.
  BrainClient client;
};

// Starts the run's task. Fails (starting nothing) when a live task of that run exists
// or the registry no longer takes work (exit). Returns at once; nobody waits for the task.
Status start_run_executor(App& app, RunExecutorInputs inputs);

// The run task itself: takes the run over only from "queued", works through
// its runnable expressions and ends the run. Every failure is handled inside. Exposed for
// tests and the crash driver, which run it on their own thread.
void run_step_executor(App& app, const RunExecutorInputs& inputs, std::stop_token stop);

}  // namespace zyq::stage_runner
