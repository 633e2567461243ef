/*
 * Checks what activating a workspace does with runs it finds still queued or running. A database
 * is first written with the full schema plus a fixed set of runs and expressions, and then
 * activated. The test reads the stored rows back and inspects the notices the fixture collected.
 * Runs in any other state, and their expressions, must stay exactly as they were.
 */
#include <gtest/gtest.h>

#include "workspace_fixture.h"

namespace zyq {
namespace {

using namespace testing_support;

// Four runs, one for each status: queued, running, waiting_biometric and completed. Only
// new-running and bio own expression rows, so old-queued's stored counters of 9 have no rows
// behind them.
const char* kRunsLeftActive = R"SQL(
INSERT INTO step_runs (id, step_name, strategy_id, dataset_id, region, delay, universe,
  instrument_type, neutralization, scope_hash, consumption_scope_hash, n_jobs, max_run, status,
  total_scheduled, cursor, created_at, updated_at)
VALUES
  ('old-queued', 'step2', 's', 'ds-1', 'USA', 1, 'TOP3000', 'EQUITY', 'MARKET', 'h', 'c', 1, 1,
   'queued', 9, 9, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z'),
  ('new-running', 'step1', 's', 'ds-2', 'USA', 1, 'TOP3000', 'EQUITY', 'SUBINDUSTRY', 'h', 'c', 1, 1,
   'running', 0, 0, '2026-01-02T00:00:00Z', '2026-01-02T00:00:00Z'),
  ('bio', 'step3', 's', 'ds-3', 'USA', 1, 'TOP3000', 'EQUITY', 'MARKET', 'h', 'c', 1, 1,
   'waiting_biometric', 0, 0, '2026-01-03T00:00:00Z', '2026-01-03T00:00:00Z'),
  ('done', 'step1', 's', 'ds-4', 'USA', 1, 'TOP3000', 'EQUITY', 'MARKET', 'h', 'c', 1, 1,
   'completed', 0, 0, '2026-01-04T00:00:00Z', '2026-01-04T00:00:00Z');
INSERT INTO step_run_expressions (id, run_id, scope_hash, expression, expression_hash, sequence_no,
  status, created_at, updated_at)
VALUES
  ('e1', 'new-running', 'h', 'a', 'x', 1, 'pending', 't', 't'),
  ('e2', 'new-running', 'h', 'b', 'x', 2, 'submit_retry', 't', 't'),
  ('e3', 'new-running', 'h', 'c', 'x', 3, 'completed', 't', 't'),
  ('e4', 'new-running', 'h', 'd', 'x', 4, 'invalid', 't', 't'),
  ('b1', 'bio', 'h', 'e', 'x', 1, 'pending', 't', 't');
)SQL";

TEST_F(WorkspaceTest, RunsLeftActiveAreStoppedRecountedAndAnnounced) {
  exec_with_key(workspace_path("u"), kKeyA, std::string(kWorkspaceSchemaSql) + kRunsLeftActive);
  activate_ok("u");
  auto db = open_workspace();

  // This is the stopped run's finish time, and the expressions it stops must carry exactly this
  // value as updated_at.
  const std::string t = query_text(db, "SELECT finished_at FROM step_runs WHERE id = 'new-running'");
  ASSERT_TRUE(t.ends_with("Z")) << t;
  // Only the pending and submit_retry rows of a run being stopped change to stopped. e3 and e4
  // keep their final status, and b1 stays pending because its run is waiting_biometric.
  EXPECT_EQ(query_rows(db, "SELECT id, status, updated_at = '" + t +
                               "' FROM step_run_expressions ORDER BY id"),
            (std::vector<std::string>{"b1|pending|0", "e1|stopped|1", "e2|stopped|1",
                                      "e3|completed|0", "e4|invalid|0"}));
  // Counters are rebuilt from the expression rows. new-running gets 4 scheduled, 1 completed, 1
  // invalid and 0 retries, since e2 is now stopped. old-queued drops from 9 to 0 because it has no
  // rows.
  EXPECT_EQ(query_rows(db, "SELECT id, status, current_stage, finished_at IS NOT NULL, "
                           "updated_at >= finished_at, total_scheduled, total_running, "
                           "total_completed, total_invalid, total_submit_retry, cursor "
                           "FROM step_runs ORDER BY id"),
            (std::vector<std::string>{
                "bio|waiting_biometric|<null>|0|<null>|0|0|0|0|0|0",
                "done|completed|<null>|0|<null>|0|0|0|0|0|0",
                "new-running|stopped|应用已重启，上次任务已中断，可点击重跑继续|1|1|4|0|1|1|0|4",
                "old-queued|stopped|应用已重启，上次任务已中断，可点击重跑继续|1|1|0|0|0|0|0|0"}));

  // Ordered by created_at, so new-running comes before old-queued. The completed and waiting runs
  // produce no notice.
  ASSERT_EQ(notices.size(), 2u);  // newest first
  EXPECT_EQ(notices[0].run_id, "new-running");
  EXPECT_EQ(notices[0].step_name, "step1");
  EXPECT_EQ(notices[0].dataset_id, "ds-2");
  EXPECT_EQ(notices[0].neutralization, "SUBINDUSTRY");
  EXPECT_EQ(notices[0].reason,
            "应用已重启或上次运行异常中断，任务已停止，可在TolvaneAlpha工具点击继续运行");
  EXPECT_EQ(notices[1].run_id, "old-queued");
}

TEST_F(WorkspaceTest, NoActiveRunsChangesNothingAndAnnouncesNothing) {
  // With the queued and running runs and new-running's expressions removed, only bio and done
  // remain, so activation has nothing to stop.
  exec_with_key(workspace_path("quiet"), kKeyA,
                std::string(kWorkspaceSchemaSql) + kRunsLeftActive +
                    "DELETE FROM step_run_expressions WHERE run_id = 'new-running';"
                    "DELETE FROM step_runs WHERE status IN ('queued', 'running');");
  activate_ok("quiet");
  auto db = open_workspace();
  EXPECT_EQ(query_text(db, "SELECT status FROM step_run_expressions WHERE id = 'b1'"), "pending");
  EXPECT_TRUE(notices.empty());
}

}  // namespace
}  // namespace zyq
