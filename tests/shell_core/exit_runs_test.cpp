/*
 * Tests what a confirmed close of the main window does to the step runs stored in the workspace.
 * The seeded rows hold one running run, one stopping run and one run paused on a face check, plus
 * expressions in several states. The fixture's RecordingShell answers yes to the exit question and
 * records emitted events and exit codes, so the test can check both the database rows and what the
 * host was asked. The second test calls stop_active_runs_on_exit before any workspace is activated
 * and expects its refusal.
 */
#include <gtest/gtest.h>

#include "base/clock.h"
#include "lib/exit_handling.h"
#include "lib/exit_runs.h"
#include "shell_core/recording_shell.h"
#include "storage/db/step_run_store.h"
#include "storage_db/workspace_fixture.h"

namespace zyq {
namespace {

using namespace testing_support;

// Three runs with distinct statuses. Run 'running' owns e1 (running), e2 (completed) and e3
// (submit_retry), and 'bio' owns b1 (pending). The expectations below show that only the running
// and submit_retry expressions of an active run are stopped.
const char* kRuns = R"SQL(
INSERT INTO step_runs (id, step_name, strategy_id, dataset_id, region, delay, universe,
  instrument_type, neutralization, scope_hash, consumption_scope_hash, n_jobs, max_run, status,
  total_scheduled, cursor, created_at, updated_at, current_stage)
VALUES
  ('running', 'step1', 's', 'ds', 'USA', 1, 'TOP3000', 'EQUITY', 'MARKET', 'h', 'c', 1, 1,
   'running', 0, 0, '2026-01-02T00:00:00Z', '2026-01-02T00:00:00Z', 'busy'),
  ('stopping', 'step2', 's', 'ds', 'USA', 1, 'TOP3000', 'EQUITY', 'MARKET', 'h', 'c', 1, 1,
   'stopping', 0, 0, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z', 'busy'),
  ('bio', 'step3', 's', 'ds', 'USA', 1, 'TOP3000', 'EQUITY', 'MARKET', 'h', 'c', 1, 1,
   'waiting_biometric', 0, 0, '2026-01-03T00:00:00Z', '2026-01-03T00:00:00Z', 'face');
INSERT INTO step_run_expressions (id, run_id, scope_hash, expression, expression_hash, sequence_no,
  status, created_at, updated_at)
VALUES
  ('e1', 'running', 'h', 'a', 'x', 1, 'running', 't', 't'),
  ('e2', 'running', 'h', 'b', 'x', 2, 'completed', 't', 't'),
  ('e3', 'running', 'h', 'c', 'x', 3, 'submit_retry', 't', 't'),
  ('b1', 'bio', 'h', 'd', 'x', 1, 'pending', 't', 't');
)SQL";

// WorkspaceTest supplies activate_ok, exec, state and open_workspace. Tests copy the fixture's
// state into app.state before acting, because app is built over the recording shell on its own.
class ExitRunsTest : public WorkspaceTest {
protected:
  testing::RecordingShell shell;
  App app{shell, std::make_shared<ManualClock>(), 2};
};

TEST_F(ExitRunsTest, ConfirmedExitStopsActiveRunsAndLeavesAFaceCheckPauseAlone) {
  // Activates the workspace for user u first, so the run rows land in an opened workspace that the
  // exit handler can find.
  activate_ok("u");
  exec(kRuns);
  // Hands the fixture's activated state to app, so the exit handler works on the seeded workspace.
  app.state = state;
  // The close request on the main window returns true here; the shell's default yes answer
  // confirms the exit.
  EXPECT_TRUE(handle_main_window_close(app, "main", WindowEvent::kCloseRequested));

  auto db = open_workspace();
  // The face-check pause keeps its status, its stage and a null finished_at. Both running and
  // stopping become stopped, with the user-stop stage text and a finish time.
  EXPECT_EQ(query_rows(db, "SELECT id, status, current_stage, finished_at IS NOT NULL FROM step_runs ORDER BY id"),
            (std::vector<std::string>{
                "bio|waiting_biometric|face|0",
                std::string("running|stopped|") + kUserStopStageText + "|1",
                std::string("stopping|stopped|") + kUserStopStageText + "|1",
            }));
  EXPECT_EQ(query_rows(db, "SELECT id, status FROM step_run_expressions ORDER BY id"),
            (std::vector<std::string>{"b1|pending", "e1|stopped", "e2|completed", "e3|stopped"}));
  // On the stopped run, e2 is the only completed expression, so completed is 1. Nothing is still
  // running once e1 and e3 are stopped, so running is 0.
  EXPECT_EQ(query_text(db, "SELECT total_completed || '/' || total_running FROM step_runs WHERE id = 'running'"),
            "1/0");
  // Four events reached the webviews, and exactly one exit, with code 0, was asked of the host.
  EXPECT_EQ(shell.events.size(), 4u);
  EXPECT_EQ(shell.exit_codes, std::vector<int>{0});
}

TEST_F(ExitRunsTest, BeforeAnySignInTheRefusalIsReturned) {
  // There is no activate_ok call here, so no workspace is open and the call must come back
  // refused.
  app.state = state;
  auto stopped = stop_active_runs_on_exit(app);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().message(), "当前 Brain 账号工作区未初始化，请先完成 Brain 登录");
}

}  // namespace
}  // namespace zyq
