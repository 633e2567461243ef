// The step-run commands against a fake BRAIN: start and its bound, the step checks, stop,
// delete and restart around a live executor task, and the status commands.

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "commands/step_run_commands.h"
#include "generation/requests.h"
#include "signin_sync/signed_in_app.h"
#include "step_runs/run_table_rows.h"
#include "storage/db/app_databases.h"

namespace zyq {
namespace {

using nlohmann::json;
using testing_support::insert_expression_row;
using testing_support::insert_run_row;
using testing_support::RunRow;

// A stand-in for a run's executor: live in the registry until asked to stop.
struct FakeExecutor {
  // Set by the task thread as soon as it sees the stop request, before its wind-down pause.
  std::atomic<bool> stop_seen{false};
  // Set only after the 20 ms wind-down, so reading it true right after a command returns shows the
  // command waited for the task to finish and did not merely signal it.
  std::atomic<bool> ended{false};

  // Registers a task under run_id in the app's task registry and passes back the registry's
  // Status. The lambda captures this, so the FakeExecutor must outlive the task; the tests make
  // sure of that by ending it with a command first.
  Status start(App& app, const std::string& run_id) {
    return app.tasks.start(run_id, [this](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      stop_seen = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // winding down takes a moment
      ended = true;
    });
  }
};

// Each test gets a fresh app over its own temp directory, signed in to the fake BRAIN and with an
// active workspace, and counts every task-concurrency-updated event.
class RunCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The app is built on the temp dir, the fake BRAIN's URL and the manual clock. env and dir are
    // declared before process, so they are built first and outlive it.
    process =
        std::make_unique<testing_support::AppProcess>(dir.path(), env.brain.base_url(), env.clock);
    // The session must be set before sign_in, and a workspace must be active before db() can open
    // anything.
    app().state->brain_session = env.client.sessions;
    env.sign_in();
    testing_support::activate_workspace(*app().state, "UX12345");
    // The count lets a test check that an admitted, stopped or failed run announces exactly once,
    // and that a refused one does not announce at all.
    app().events.listen("task-concurrency-updated",
                        [this](const std::string&, const std::string&) { ++concurrency_events; });
  }
  // Drops the app before the fixture's members go, so its tasks and database handles end while the
  // fake BRAIN and temp dir are still there.
  void TearDown() override { process.reset(); }

  App& app() { return process->app; }

  // Opens a new connection on every call. On failure it records a non-fatal failure and returns an
  // empty connection, so the test keeps going and reports every broken expectation.
  DbConnection db() {
    auto c = open_active_workspace_db(app().state->storage);
    EXPECT_TRUE(c.ok());
    return c.ok() ? std::move(c).value() : DbConnection();
  }
  void run(const RunRow& row) {
    auto c = db();
    insert_run_row(c, row);
  }
  void expression(const std::string& run_id, std::uint64_t seq, const std::string& status) {
    auto c = db();
    insert_expression_row(c, run_id, seq, status);
  }
  // "<error>" never equals a real status, so a failed load makes the comparison fail with a
  // readable value.
  std::string status_of(const std::string& run_id) {
    auto s = load_step_run_status(app().state->storage, run_id);
    return s.ok() ? *s : "<error>";
  }
  // A failed query gives -1, which no count expectation accepts.
  std::int64_t count(const std::string& sql) {
    auto c = db();
    return c.query_int64(sql).value_or(-1);
  }

  // The dataset id, region, delay and universe given here match the first four parts of the
  // expected scope key "analyst4:USA:1:TOP3000:EQUITY".
  static json field(const std::string& id) {
    const json named = {{"id", "x"}, {"name", "x"}};
    return {{"id", id},
            {"dataset", {{"id", "analyst4"}, {"name", "A"}}},
            {"category", named},
            {"subcategory", named},
            {"region", "USA"},
            {"delay", 1},
            {"universe", "TOP3000"},
            {"type", "MATRIX"},
            {"themes", json::array()}};
  }

  testing::BrainTestEnv env;
  testing_support::TempDir dir;
  std::unique_ptr<testing_support::AppProcess> process;
  // Atomic because it is written from the event listener and read by the test.
  std::atomic<int> concurrency_events{0};
};

TEST_F(RunCommands, StartWritesAQueuedRunAndAnswersItsSummary) {
  env.brain.set_data_fields(json::array({field("close")}));
  auto request = testing_support::scoped_request<Step1FlowRequest>("step1_default", 2);
  auto first = commands::brain_start_step1_run(app(), request);
  ASSERT_TRUE(first.ok()) << first.error().full();
  const json answer = json::parse(first->text);
  EXPECT_EQ(answer["mode"], "fresh");
  EXPECT_EQ(answer["reusedExpressionPool"], false);
  EXPECT_EQ(answer["task"]["status"], "queued");
  EXPECT_EQ(answer["task"]["currentStage"], "dispatching");
  EXPECT_EQ(answer["task"]["totalScheduled"], 2);
  EXPECT_EQ(answer["task"]["scopeKey"], "analyst4:USA:1:TOP3000:EQUITY");
  // One admitted run gives one concurrency event.
  EXPECT_EQ(concurrency_events.load(), 1);

  // The pool is reused; the same consumption scope still has expressions to give.
  auto second = commands::brain_start_step1_run(app(), request);
  ASSERT_TRUE(second.ok()) << second.error().full();
  EXPECT_EQ(json::parse(second->text)["mode"], "resumed");
  // Four distinct hashes means two per run: the resumed run took expressions the first run had not
  // used, not the same two again.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT expression_hash) FROM step_run_expressions"), 4);
}

TEST_F(RunCommands, StartAtTheBoundIsRefusedAfterThePoolStep) {
  env.brain.set_data_fields(json::array({field("close")}));
  // Eight active rows alternating queued and running fill the bound of 8. They are written
  // straight to the table, so no event is sent.
  for (int i = 0; i < 8; ++i)
    run({.id = "active-" + std::to_string(i), .status = i % 2 ? "running" : "queued"});
  auto refused = commands::brain_start_step1_run(
      app(), testing_support::scoped_request<Step1FlowRequest>("step1_default", 2));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "现在同时运行的任务已经有 8 个了，请等其中一个跑完后再添加");
  // Still 8 rows: the refusal comes before any run row is written, while the expression pool made
  // before the check stays.
  EXPECT_EQ(count("SELECT COUNT(1) FROM step_runs"), 8);
  EXPECT_GT(count("SELECT COUNT(1) FROM expressions"), 0);  // the pool stays for a later start
  EXPECT_EQ(concurrency_events.load(), 0);
}

TEST_F(RunCommands, ARunWhoseExecutorCannotStartGivesItsPlaceBack) {
  env.brain.set_data_fields(json::array({field("close")}));
  app().tasks.close_and_join();  // as at exit: the registry takes no more work
  auto refused = commands::brain_start_step1_run(
      app(), testing_support::scoped_request<Step1FlowRequest>("step1_default", 2));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), commands::kRunStartFailed);
  // The run row was written, then closed as stopped with finished_at set, and both of its
  // scheduled expressions were stopped so a restart can resume them.
  EXPECT_EQ(
      count("SELECT COUNT(1) FROM step_runs WHERE status = 'stopped' AND finished_at IS NOT NULL"),
      1);
  EXPECT_EQ(count("SELECT COUNT(1) FROM step_run_expressions WHERE status = 'stopped'"),
            2);  // restartable
  // value_or(99) keeps a failed count from passing as zero; zero shows the failed run gave its
  // slot back.
  EXPECT_EQ(count_active_step_runs(app().state->storage).value_or(99), 0u);
}

TEST_F(RunCommands, EveryStepChecksTheRunsStep) {
  run({.id = "step2-run-1", .step_name = "step2", .status = "stopped"});
  expression("step2-run-1", 1, "stopped");
  // The refusal names the step that was asked for; an unknown id gets the "task does not exist"
  // message instead.
  const std::string foreign = "任务 step2-run-1 不属于 step1";
  EXPECT_EQ(commands::brain_stop_step1_run(app(), "step2-run-1").error().message(), foreign);
  EXPECT_EQ(commands::brain_delete_step1_run(app(), "step2-run-1").error().message(), foreign);
  EXPECT_EQ(commands::brain_restart_step1_run(app(), "step2-run-1").error().message(), foreign);
  EXPECT_EQ(commands::brain_stop_step3_run(app(), "step2-run-1").error().message(),
            "任务 step2-run-1 不属于 step3");
  EXPECT_EQ(commands::brain_stop_step2_run(app(), "nope").error().message(), "任务不存在");
  // The refused commands changed nothing: the run and its one expression are still stopped.
  EXPECT_EQ(status_of("step2-run-1"), "stopped");
  EXPECT_EQ(count("SELECT COUNT(1) FROM step_run_expressions WHERE status = 'stopped'"), 1);

  // The matching step's delete is accepted for a stopped run and removes the row.
  EXPECT_TRUE(commands::brain_delete_step2_run(app(), "step2-run-1").ok());
  EXPECT_EQ(count("SELECT COUNT(1) FROM step_runs"), 0);
}

TEST_F(RunCommands, StopEndsTheLiveExecutorBeforeItWrites) {
  run({.id = "r1", .status = "running"});
  expression("r1", 1, "running");
  expression("r1", 2, "pending");
  expression("r1", 3, "completed");
  FakeExecutor executor;
  ASSERT_TRUE(executor.start(app(), "r1").ok());

  // Stop returns only after the executor has ended: ended is already true and the registry no
  // longer holds r1.
  auto stopped = commands::brain_stop_step1_run(app(), "r1");
  ASSERT_TRUE(stopped.ok()) << stopped.error().full();
  EXPECT_EQ(stopped->text, "null");
  EXPECT_TRUE(executor.ended);
  EXPECT_FALSE(app().tasks.is_live("r1"));
  EXPECT_EQ(status_of("r1"), "stopped");
  // The running and pending expressions became stopped (2), while the completed one kept its
  // status and is counted in total_completed (1).
  EXPECT_EQ(count("SELECT COUNT(1) FROM step_run_expressions WHERE status = 'stopped'"), 2);
  EXPECT_EQ(count("SELECT total_completed FROM step_runs WHERE id = 'r1'"), 1);
  EXPECT_EQ(concurrency_events.load(), 1);

  // A completed run can be stopped too, and again: finished_at moves on.
  EXPECT_TRUE(commands::brain_stop_step1_run(app(), "r1").ok());
}

// A waiting_biometric run with a live executor: restart must end the old task before it registers
// a new one.
TEST_F(RunCommands, RestartWaitsForTheOldExecutorSoARunNeverHasTwo) {
  run({.id = "r1", .status = "waiting_biometric"});
  expression("r1", 1, "stopped");
  expression("r1", 2, "completed");
  FakeExecutor old;
  ASSERT_TRUE(old.start(app(), "r1").ok());

  auto restarted = commands::brain_restart_step1_run(app(), "r1");
  ASSERT_TRUE(restarted.ok()) << restarted.error().full();
  EXPECT_TRUE(old.ended);  // gone before the new executor was started
  const json answer = json::parse(restarted->text);
  EXPECT_EQ(answer["mode"], "resumed");
  EXPECT_EQ(answer["reusedExpressionPool"], true);
  EXPECT_EQ(answer["task"]["status"], "queued");
  EXPECT_EQ(answer["task"]["currentStage"], kResumedStageText);
  EXPECT_TRUE(answer["task"]["finishedAt"].is_null());

  // Now queued (or running): a second restart is refused and starts nothing.
  auto twice = commands::brain_restart_step1_run(app(), "r1");
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().message(), "运行中的任务不能重复启动，请先停止任务");
}

TEST_F(RunCommands, RestartRefusalsLeaveTheRunAsItWas) {
  run({.id = "done", .status = "completed"});
  run({.id = "spent", .status = "stopped"});
  expression("spent", 1, "completed");
  // A completed run cannot be continued. A stopped run whose only expression is completed has
  // nothing left to resume, and is refused without changing its status.
  EXPECT_EQ(commands::brain_restart_step1_run(app(), "done").error().message(),
            "已完成任务不支持继续执行");
  EXPECT_EQ(commands::brain_restart_step1_run(app(), "spent").error().message(),
            "这个任务已经没有剩下可继续跑的表达式了。可以新建一个任务或换参数再试。");
  EXPECT_EQ(status_of("spent"), "stopped");

  run({.id = "s2", .step_name = "step2", .status = "stopped"});
  expression("s2", 1, "stopped");
  // Eight running step1 rows fill the bound, so a step2 restart is refused too. The bound counts
  // runs of every step, and this message is the continue variant.
  for (int i = 0; i < 8; ++i) run({.id = "active-" + std::to_string(i), .status = "running"});
  EXPECT_EQ(commands::brain_restart_step2_run(app(), "s2").error().message(),
            "现在同时运行的任务已经有 8 个了，请等其中一个跑完后再继续");
  EXPECT_EQ(status_of("s2"), "stopped");
}

TEST_F(RunCommands, DeleteRefusesActiveRunsAndEndsAPausedRunsExecutor) {
  run({.id = "live", .status = "running"});
  // Running runs cannot be deleted; a waiting_biometric run can, even with a live executor.
  EXPECT_EQ(commands::brain_delete_step1_run(app(), "live").error().message(),
            "运行中的任务不能直接删除，请先停止任务");
  run({.id = "paused", .status = "waiting_biometric"});
  expression("paused", 1, "stopped");
  FakeExecutor executor;
  ASSERT_TRUE(executor.start(app(), "paused").ok());
  // Delete ends the paused run's executor before it removes the expression rows and the run row.
  ASSERT_TRUE(commands::brain_delete_step1_run(app(), "paused").ok());
  EXPECT_TRUE(executor.ended);
  EXPECT_EQ(count("SELECT COUNT(1) FROM step_run_expressions WHERE run_id = 'paused'"), 0);
  EXPECT_EQ(count("SELECT COUNT(1) FROM step_runs WHERE id = 'paused'"), 0);
}

// Moves the manual clock on (5 s at a time, while someone sleeps on it) until `done`:
// for `steps` moves when given, else for up to a minute of real time, so a loaded machine
// (slow real work between the sleeps) does not run out of moves first.
template <class Done>
bool drive_until(testing::BrainTestEnv& env, Done done, int steps = 0) {
  // Real-time deadline, used only when no step count is given.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // With steps > 0 the loop makes that many clock moves; otherwise it runs until a minute of real
  // time has passed.
  for (int i = 0; steps > 0 ? i < steps : std::chrono::steady_clock::now() < end; ++i) {
    if (done()) return true;
    // Waits up to 50 ms for one thread to sleep on the manual clock, so the 5 s move usually
    // reaches a sleeping executor instead of passing before it sleeps.
    env.clock->wait_for_sleepers(1, std::chrono::milliseconds(50));
    env.clock->advance(std::chrono::seconds(5));
    // A real millisecond lets the woken threads run before done is checked again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last check after the final move.
  return done();
}

TEST_F(RunCommands, AStartedRunIsDrivenToItsEndByItsExecutor) {
  env.brain.set_data_fields(json::array({field("close")}));
  // With one progress poll the simulation ends soon after it is submitted.
  env.brain.set_simulation_progress_polls(1);
  auto started = commands::brain_start_step1_run(
      app(), testing_support::scoped_request<Step1FlowRequest>("step1_default", 1));
  ASSERT_TRUE(started.ok()) << started.error().full();
  const std::string id = json::parse(started->text)["task"]["runId"];
  ASSERT_TRUE(drive_until(env, [&] { return status_of(id) == "completed"; })) << status_of(id);
  // The completed status can be written before the task leaves the registry, so the test also
  // waits for it to stop being live.
  ASSERT_TRUE(drive_until(env, [&] { return !app().tasks.is_live(id); }));
  const json listed = json::parse(commands::brain_list_step1_runs(app())->text);
  ASSERT_EQ(listed.size(), 1u);
  // The single expression ends either completed or invalid; either way it is counted exactly once.
  EXPECT_EQ(listed[0]["totalCompleted"].get<int>() + listed[0]["totalInvalid"].get<int>(), 1);
  EXPECT_EQ(listed[0]["totalRunning"], 0);
}

TEST_F(RunCommands, StopDuringALiveSimulationEndsTheExecutorAndNothingRevivesTheRun) {
  env.brain.set_data_fields(json::array({field("close")}));
  // So many progress polls keep the simulation running for the whole test.
  env.brain.set_simulation_progress_polls(100000);
  auto started = commands::brain_start_step1_run(
      app(), testing_support::scoped_request<Step1FlowRequest>("step1_default", 1));
  ASSERT_TRUE(started.ok()) << started.error().full();
  const std::string id = json::parse(started->text)["task"]["runId"];
  ASSERT_TRUE(drive_until(env, [&] {
    return count(
               "SELECT COUNT(1) FROM step_run_expressions WHERE status = 'running' AND "
               "simulation_id IS NOT NULL") == 1;
  }));

  ASSERT_TRUE(commands::brain_stop_step1_run(app(), id).ok());
  EXPECT_FALSE(app().tasks.is_live(id));
  // Five more clock moves give any late poll of the stopped simulation a chance to land; done is
  // false so every move is made.
  drive_until(
      env, [] { return false; }, 5);  // late polls would land here
  EXPECT_EQ(status_of(id), "stopped");
  EXPECT_EQ(count("SELECT COUNT(1) FROM step_run_expressions WHERE status = 'stopped'"), 1);
  // total_running is back to 0, so no late poll has brought the expression back to running.
  EXPECT_EQ(count("SELECT total_running FROM step_runs"), 0);

  // Restarted, it runs again under one executor.
  auto restarted = commands::brain_restart_step1_run(app(), id);
  ASSERT_TRUE(restarted.ok()) << restarted.error().full();
  // Right after restart the new executor is either still live or has already moved the run past
  // queued.
  EXPECT_TRUE(app().tasks.is_live(id) || status_of(id) != "queued");
}

TEST_F(RunCommands, ListsAndStatusAnswers) {
  // s1 is a running step1 run; s2 is a waiting_biometric step2 run.
  run({.id = "s1", .status = "running"});
  run({.id = "s2", .step_name = "step2", .status = "waiting_biometric"});
  auto list = commands::brain_list_step2_runs(app());
  ASSERT_TRUE(list.ok());
  const json runs = json::parse(list->text);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["runId"], "s2");
  // A step with no runs lists as an empty JSON array.
  EXPECT_EQ(commands::brain_list_step3_runs(app())->text, "[]");

  auto concurrency = commands::brain_get_task_concurrency_status(app());
  ASSERT_TRUE(concurrency.ok()) << concurrency.error().full();
  // Only s1 counts as active here, so availableCount is 8 - 1 = 7.
  EXPECT_EQ(concurrency->dump(), R"({"activeCount":1,"maxConcurrent":8,"availableCount":7})");
  auto limit = commands::brain_get_simulation_rate_limit_status(app());
  ASSERT_TRUE(limit.ok());
  // No rate-limit figures have been recorded, so every field is null.
  EXPECT_EQ(limit->dump(),
            R"({"limit":null,"remaining":null,"resetSeconds":null,"updatedAt":null})");
}

}  // namespace
}  // namespace zyq
