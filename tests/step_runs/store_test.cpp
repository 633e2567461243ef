// The step-run store on a real encrypted workspace: conditional writes, the recount,
// the order of the list, the stop transaction and the delete.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "generation/workspace_fixture.h"
#include "step_runs/run_table_rows.h"
#include "storage/db/step_run_store.h"

namespace zyq {
namespace {

using testing_support::insert_expression_row;
using testing_support::insert_run_row;
using testing_support::RunRow;

// Fixture over a real encrypted workspace. Helpers write rows through their own short-lived
// connections, while the store functions under test go through storage(), so each check sees what
// the store itself reads and writes.
class StepRunStore : public testing_support::GenerationWorkspace {
 protected:
  void SetUp() override {
    GenerationWorkspace::SetUp();
    // Both tables are emptied before every test, so counts, recounts and listings see only the
    // rows that test inserts.
    exec("DELETE FROM step_run_expressions; DELETE FROM step_runs;");
  }

  // The connection opened here is dropped when the helper returns, before the store call that
  // follows it.
  void run(const RunRow& row) {
    auto db = open();
    insert_run_row(db, row);
  }
  void expression(const std::string& run_id, std::uint64_t seq, const std::string& status) {
    auto db = open();
    insert_expression_row(db, run_id, seq, status);
  }
  // A missing run or a failed read records a non-fatal failure and returns a default record, so
  // the test goes on and reports its later checks too.
  StepRunRecord load(const std::string& id) {
    auto r = load_step_run(storage(), id);
    EXPECT_TRUE(r.ok() && r->has_value());
    return r.ok() && r->has_value() ? **r : StepRunRecord{};
  }
  std::string expression_status(const std::string& id) {
    auto db = open();
    auto stmt = db.prepare("SELECT status FROM step_run_expressions WHERE id = ?1");
    EXPECT_TRUE(stmt.ok());
    stmt->bind_text(1, id);
    auto row = stmt->step();
    return row.ok() && *row ? stmt->text(0) : "<none>";
  }
};

TEST_F(StepRunStore, ExpressionUpdateAppliesOnlyFromTheStatusTheWriterLastSaw) {
  run({.id = "r1", .status = "running"});
  expression("r1", 1, "pending");
  // The cache starts from the counters stored on the run; update_run_expression moves these
  // in-memory counters only when its conditional row write applies.
  auto cache = RunCounterCache::from_record(load("r1"));

  // "dispatching" is never stored: the move out of it finds the row still pending.
  RunExpressionUpdate to_running{"r1:1", "rank(x1)", 1, "dispatching", "running", "sim-1"};
  // The stored row says "pending", yet the write applies from "dispatching", so the store treats
  // that value as a match for the row's pending status.
  auto applied = update_run_expression(storage(), *cache, to_running);
  ASSERT_TRUE(applied.ok()) << applied.error().full();
  EXPECT_TRUE(*applied);
  EXPECT_EQ(expression_status("r1:1"), "running");

  // The user stops the run while the simulation is followed; its late answer is dropped.
  ASSERT_TRUE(stop_run_expressions(storage(), "r1").ok());
  // The writer still believes the row is "running", but stop_run_expressions has set it to
  // "stopped". The status condition fails, so the call returns false and writes nothing.
  RunExpressionUpdate late{"r1:1", "rank(x1)", 1, "running", "completed", "sim-1", "alpha-1"};
  auto dropped = update_run_expression(storage(), *cache, late);
  ASSERT_TRUE(dropped.ok());
  EXPECT_FALSE(*dropped);
  EXPECT_EQ(expression_status("r1:1"), "stopped");
  // The cache still shows the first move only (running 1, completed 0): a dropped update changes
  // neither the row nor the counters.
  auto counters = cache->snapshot();
  ASSERT_TRUE(counters.ok());
  EXPECT_EQ(counters->completed, 0u);
  EXPECT_EQ(counters->running, 1u);
  EXPECT_EQ(counters->current_expression_status, "running");

  // A deleted row (or another workspace) is no error either: nothing to apply.
  RunExpressionUpdate gone{"r9:1", "x", 1, "running", "completed"};
  auto missing = update_run_expression(storage(), *cache, gone);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(*missing);
}

TEST_F(StepRunStore, RunStatusAndStageWritesDoNotOverwriteAStop) {
  run({.id = "r1", .status = "queued"});
  // The move applies only while the stored status is one of the listed ones. The result is true
  // when the row was written and false when the condition did not match.
  auto started = update_step_run_status_from(storage(), "r1", {"queued"}, "running",
                                             "正在准备任务数据", false);
  ASSERT_TRUE(started.ok());
  EXPECT_TRUE(*started);
  ASSERT_TRUE(stop_step_run(storage(), "r1", kUserStopStageText).ok());

  // After the stop the status is "stopped", which is not in {"running"}, so completion is refused
  // and the stop's stage text and finished_at stay as they were.
  auto completed = update_step_run_status_from(storage(), "r1", {"running"}, "completed",
                                               "本轮任务已全部跑完", true);
  ASSERT_TRUE(completed.ok());
  EXPECT_FALSE(*completed);
  // Stage writes go only to an active run, so a stopped run keeps the user-stop text.
  auto stage = update_active_step_run_stage(storage(), "r1", "正在准备回测第 3 条表达式");
  ASSERT_TRUE(stage.ok());
  EXPECT_FALSE(*stage);
  const auto r = load("r1");
  EXPECT_EQ(r.status, "stopped");
  EXPECT_EQ(r.current_stage, kUserStopStageText);
  EXPECT_TRUE(r.finished_at.has_value());

  // A missing row reads as stopped, so an executor of a deleted run ends.
  auto status = load_step_run_status(storage(), "no-such-run");
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, "stopped");
  // value_or(false) makes a failed read fail the check as well as a "not halted" answer.
  EXPECT_TRUE(run_is_halted(storage(), "no-such-run").value_or(false));
}

TEST_F(StepRunStore, CountersMoveBetweenGroupsAndNeverBelowZero) {
  struct Case {
    const char* from;
    const char* to;
    std::uint64_t running, submit_retry, completed, invalid;
  };
  // Each case starts from running 1 and zeros elsewhere.
  const Case cases[] = {
      {"running", "running", 1, 0, 0, 0},           {"submit_retry", "running", 1, 0, 0, 0},
      {"pending", "submit_retry", 2, 1, 0, 0},      {"running", "completed", 0, 0, 1, 0},
      {"dispatching", "submit_failed", 0, 0, 0, 1}, {"completed", "invalid", 1, 0, 0, 1},
  };
  for (const auto& c : cases) {
    RunCounters counters;
    counters.running = 1;
    // 7 is the expression's seq. It becomes the cursor, and dirty is set, only when from and to
    // differ; running→running changes nothing.
    adjust_run_counters(counters, 7, c.from, c.to);
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_EQ(counters.running, c.running);
    EXPECT_EQ(counters.submit_retry, c.submit_retry);
    EXPECT_EQ(counters.completed, c.completed);
    EXPECT_EQ(counters.invalid, c.invalid);
    EXPECT_EQ(counters.dirty, std::string_view(c.from) != c.to);
    EXPECT_EQ(counters.cursor, std::string_view(c.from) != c.to ? 7u : 0u);
  }
}

TEST_F(StepRunStore, RecountRepairsOverFullCountersFromTheRows) {
  run({.id = "r1", .status = "running"});
  for (auto [seq, status] : std::vector<std::pair<int, const char*>>{{1, "completed"},
                                                                     {2, "invalid"},
                                                                     {3, "submit_failed"},
                                                                     {4, "submit_retry"},
                                                                     {5, "running"},
                                                                     {6, "pending"},
                                                                     {9, "pending"}}) {
    expression("r1", seq, status);
  }
  // The stored totals are deliberately too high, to show that the recount replaces them rather
  // than adding to them.
  exec(
      "UPDATE step_runs SET total_scheduled = 900, total_running = 77, total_completed = 55, "
      "total_invalid = 44, "
      "total_submit_retry = 33, cursor = 999, total_qualified = 2 WHERE id = 'r1'");
  // Seven rows give scheduled 7, pending ones included. Invalid 2 counts invalid plus
  // submit_failed. The cursor is 5, the highest seq that is not pending. total_qualified is left
  // at its stored 2.
  ASSERT_TRUE(recount_run_totals(storage(), "r1").ok());
  const auto r = load("r1");
  EXPECT_EQ(r.total_scheduled, 7u);
  EXPECT_EQ(r.total_running, 2u);  // submit_retry and running
  EXPECT_EQ(r.total_completed, 1u);
  EXPECT_EQ(r.total_invalid, 2u);
  EXPECT_EQ(r.total_submit_retry, 1u);
  EXPECT_EQ(r.cursor, 5u);  // pending rows do not move the cursor
  EXPECT_EQ(r.total_qualified, 2u);
}

TEST_F(StepRunStore, SaveWritesADirtyCacheOnceAndFailsWhenPoisoned) {
  run({.id = "r1", .status = "running"});
  auto cache = RunCounterCache::from_record(load("r1"));
  ASSERT_TRUE(save_run_progress(storage(), "r1", *cache).ok());
  // A clean cache writes nothing, so updated_at keeps the value from the inserted row.
  EXPECT_EQ(load("r1").updated_at, "2026-05-08T03:04:05Z");  // clean: nothing written

  ASSERT_TRUE(cache
                  ->update([](RunCounters& c) {
                    c.qualified = 4;
                    c.dirty = true;
                  })
                  .ok());
  // A dirty cache is written once and then marked clean, so saving again would not rewrite the
  // row.
  ASSERT_TRUE(save_run_progress(storage(), "r1", *cache).ok());
  EXPECT_EQ(load("r1").total_qualified, 4u);
  EXPECT_FALSE(cache->snapshot()->dirty);

  cache->poison_for_test();
  // Once the cache is poisoned, save fails with the kRunCounterCachePoisoned message instead of
  // writing.
  auto poisoned = save_run_progress(storage(), "r1", *cache);
  ASSERT_FALSE(poisoned.ok());
  EXPECT_EQ(poisoned.error().message(), kRunCounterCachePoisoned);
}

TEST_F(StepRunStore, ListsAStepNewestFirstByTimeAndRefreshesRunningRuns) {
  // As text "…05Z" sorts after "…05.250Z"; in time it is earlier.
  run({.id = "step1-run-1", .created_at = "2026-05-08T03:04:05Z"});
  // Ordered by parsed time this run is the newest of step1, then …05Z, then …04.999Z, whatever the
  // text order would give.
  run({.id = "step1-run-2", .created_at = "2026-05-08T03:04:05.25Z"});
  run({.id = "step1-run-3", .created_at = "2026-05-08T03:04:04.999Z"});
  run({.id = "step2-run-1",
       .step_name = "step2",
       .status = "running",
       .created_at = "2026-05-09T00:00:00Z"});
  expression("step2-run-1", 1, "completed");
  expression("step1-run-2", 1, "pending");
  // decay is read from the run's expression rows; step1-run-1 has none, so its decay is nullopt.
  exec("UPDATE step_run_expressions SET decay = 8 WHERE run_id = 'step1-run-2'");

  auto step1 = list_step_runs_for_step(storage(), "step1");
  ASSERT_TRUE(step1.ok()) << step1.error().full();
  ASSERT_EQ(step1->size(), 3u);
  EXPECT_EQ((*step1)[0].run.id, "step1-run-2");
  EXPECT_EQ((*step1)[1].run.id, "step1-run-1");
  EXPECT_EQ((*step1)[2].run.id, "step1-run-3");
  // The decay its expressions carry; a run without expressions has none.
  EXPECT_EQ((*step1)[0].decay, 8);
  EXPECT_EQ((*step1)[1].decay, std::nullopt);
  EXPECT_EQ(nlohmann::json::parse(serialize_step_run_list(*step1))[0]["decay"], 8);
  // Listing step 1 recounted the running step-2 run.
  EXPECT_EQ(load("step2-run-1").total_completed, 1u);

  // A step with no runs gives an empty list, which serializes as "[]".
  auto other = list_step_runs_for_step(storage(), "step4");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(serialize_step_run_list(*other), "[]");
}

TEST_F(StepRunStore, SummaryKeepsTheFrontEndKeyOrder) {
  run({.id = "r1", .status = "stopped"});
  // ordered_json keeps keys in document order, so iterating it shows the order the serializer
  // wrote them in.
  const auto json = nlohmann::ordered_json::parse(serialize_step_run_summary(load("r1")));
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"runId",
                                            "scopeKey",
                                            "stepName",
                                            "strategyId",
                                            "datasetId",
                                            "region",
                                            "delay",
                                            "universe",
                                            "instrumentType",
                                            "neutralization",
                                            "maxRun",
                                            "decay",
                                            "status",
                                            "currentStage",
                                            "totalGenerated",
                                            "totalScheduled",
                                            "totalRunning",
                                            "totalCompleted",
                                            "totalInvalid",
                                            "totalSubmitRetry",
                                            "totalQualified",
                                            "totalUnqualified",
                                            "cursor",
                                            "createdAt",
                                            "updatedAt",
                                            "finishedAt",
                                            "currentExpression",
                                            "currentExpressionStatus",
                                            "currentExpressionUpdatedAt"}));
  EXPECT_EQ(json["scopeKey"], "scope-a");
  // A run with no finished time keeps the finishedAt key and writes it as JSON null.
  EXPECT_TRUE(json["finishedAt"].is_null());
}

TEST_F(StepRunStore, StopIsOneTransactionAndDeleteRemovesEverything) {
  run({.id = "r1", .status = "running"});
  for (auto [seq, status] : std::vector<std::pair<int, const char*>>{{1, "pending"},
                                                                     {2, "running"},
                                                                     {3, "completed"},
                                                                     {4, "submit_failed"},
                                                                     {5, "submit_retry"}}) {
    expression("r1", seq, status);
  }
  // Pending, running and submit_retry rows become stopped (3 rows), while completed and
  // submit_failed keep their status. total_running drops to 0 and the cursor reaches 5.
  ASSERT_TRUE(stop_step_run(storage(), "r1", kUserStopStageText).ok());
  EXPECT_EQ(
      count("SELECT COUNT(1) FROM step_run_expressions WHERE run_id = 'r1' AND status = 'stopped'"),
      3);
  EXPECT_EQ(expression_status("r1:3"), "completed");
  EXPECT_EQ(expression_status("r1:4"), "submit_failed");
  const auto stopped = load("r1");
  EXPECT_EQ(stopped.status, "stopped");
  EXPECT_EQ(stopped.total_running, 0u);
  EXPECT_EQ(stopped.cursor, 5u);

  // A failing statement inside the stop leaves everything as it was.
  run({.id = "r2", .status = "running"});
  expression("r2", 1, "running");
  // The trigger aborts only r2's status update. Whatever part of the stop ran before it must roll
  // back too, leaving the expression and the run as they were.
  exec(
      "CREATE TRIGGER fail_stop BEFORE UPDATE OF status ON step_runs WHEN NEW.id = 'r2' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto failed = stop_step_run(storage(), "r2", kUserStopStageText);
  // The trigger is dropped right after the call, before an ASSERT could end the test with it still
  // in place.
  exec("DROP TRIGGER fail_stop;");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(expression_status("r2:1"), "running");
  EXPECT_EQ(load("r2").status, "running");

  // The delete removes the run and all its expressions. Deleting an id that never existed still
  // succeeds.
  ASSERT_TRUE(delete_step_run(storage(), "r1").ok());
  EXPECT_EQ(count("SELECT COUNT(1) FROM step_run_expressions WHERE run_id = 'r1'"), 0);
  EXPECT_FALSE(load_step_run(storage(), "r1")->has_value());
  EXPECT_TRUE(delete_step_run(storage(), "never-was").ok());
}

}  // namespace
}  // namespace zyq
