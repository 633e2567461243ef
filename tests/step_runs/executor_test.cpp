// The run executor against the fake BRAIN: whole runs, the simulation limit shared by
// several runs, stalls, face re-authentication and session expiry mid-run, stop, restart
// and delete while a simulation is followed, and the bounds of every retry.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_service/stage_runner/simulation_dispatch.h"
#include "app_service/stage_runner/simulation_monitor.h"
#include "signin_sync/stepping_clock.h"
#include "step_runs/executor_fixture.h"
#include "storage/db/run_totals.h"

namespace zyq::stage_runner {
namespace {

using testing_support::SteppingClock;

using Executor = testing_support::ExecutorTest;

TEST_F(Executor, RunsTwentyExpressionsToCompletedWithEveryAlphaLabelledAndStored) {
  auto a = app();
  testing_support::insert_run(a->storage(), "step1-run-1", 20);
  run_to_end(*a, "step1-run-1");

  auto run = a->run("step1-run-1");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, "completed");
  // The final stage is the fixed completion text.
  EXPECT_EQ(run->current_stage.value_or(""), "本轮任务已全部跑完");
  EXPECT_TRUE(run->finished_at);
  EXPECT_EQ(run->total_completed, 20u);
  // The test expects every simulation from the fake to qualify, so qualified equals completed.
  EXPECT_EQ(run->total_qualified, 20u);
  EXPECT_EQ(run->total_running, 0u);
  // The cursor has moved past all 20 expressions.
  EXPECT_EQ(run->cursor, 20u);

  const auto rows = testing_support::expression_rows(a->storage(), "step1-run-1");
  ASSERT_EQ(rows.size(), 20u);
  std::set<std::string> alpha_ids;
  for (const auto& r : rows) {
    EXPECT_EQ(r.status, "completed");
    ASSERT_TRUE(r.alpha_id);
    alpha_ids.insert(*r.alpha_id);
  }
  const auto stored = testing_support::alpha_rows(a->storage());
  ASSERT_EQ(stored.size(), 20u);
  for (const auto& alpha : stored) {
    EXPECT_TRUE(alpha_ids.count(alpha.id));
    // Each name is the alpha id followed by "_analyst4_USA_step1", the same label used as the tag.
    EXPECT_EQ(alpha.name, alpha.id + "_analyst4_USA_step1");
    EXPECT_EQ(alpha.color, "GREEN");
    EXPECT_NE(alpha.tags.find("analyst4_USA_step1"), std::string::npos);
    auto on_brain = brain_.alpha(alpha.id);  // the PATCH reached BRAIN too
    ASSERT_TRUE(on_brain);
    EXPECT_EQ((*on_brain)["name"], alpha.name);
    EXPECT_EQ((*on_brain)["color"], "GREEN");
    EXPECT_EQ((*on_brain)["tags"], nlohmann::json::array({"analyst4_USA_step1"}));
  }
  const auto stats = brain_.simulation_stats();
  EXPECT_EQ(stats.accepted, 20);
  // No expression is posted twice.
  EXPECT_EQ(stats.duplicate_posts, 0);

  const auto found = a->sink->of<notifications::QualifiedFound>();
  ASSERT_EQ(found.size(), 20u);
  // QualifiedFound carries the running qualified count, 1 for the first event and 20 for the last.
  EXPECT_EQ(found.front().qualified, 1u);
  EXPECT_EQ(found.back().qualified, 20u);
  // The task number is the run id cut to its first eight characters: "step1-run-1" gives
  // "step1-ru".
  EXPECT_EQ(found.front().task_number, "step1-ru");
  const auto completed = a->sink->of<notifications::TaskCompleted>();
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].completed, 20u);
  EXPECT_EQ(completed[0].qualified, 20u);
  EXPECT_TRUE(completed[0].elapsed);
  // There are more than 20 run-list updates for 20 expressions.
  EXPECT_GT(a->events_named("step1:runs-updated"), 20);
  EXPECT_GE(a->events_named("task-concurrency-updated"), 1);
  EXPECT_GE(a->events_named("simulation-rate-limit-updated"), 20);
}

TEST_F(Executor, SimulationLimitRefusalIsWaitedOutForItsRetryAfter) {
  auto clock = std::make_shared<SteppingClock>();
  auto a = app(clock);
  testing_support::insert_run(a->storage(), "step1-run-1", 1);
  // Only the first POST is refused for the concurrent-simulation limit, with a fractional
  // Retry-After and a negative remaining count.
  brain_.push_response("POST", "/simulations",
                       {429,
                        {{"Retry-After", "7.2"}, {"X-RateLimit-Remaining", "-1"}},
                        R"({"detail":"CONCURRENT_SIMULATION_LIMIT_EXCEEDED"})"});
  run_to_end(*a, "step1-run-1");

  EXPECT_EQ(a->run("step1-run-1")->status, "completed");
  // Two POSTs: the refused one and its retry.
  EXPECT_EQ(brain_.count("POST", "/simulations"), 2);
  EXPECT_GE(clock->slept(), std::chrono::seconds(8));  // ceiling of 7.2
  // The quota seen: remaining raised to 0 from -1, then the fake's own figures.
  const auto limits = a->payloads_of("simulation-rate-limit-updated");
  ASSERT_GE(limits.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(limits[0])["remaining"], 0);
  EXPECT_EQ(nlohmann::json::parse(limits[1])["limit"], 5000);
}

// (runs, BRAIN's limit of simulations in flight)
class ExecutorSharedLimit : public Executor,
                            public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(ExecutorSharedLimit, RunsSideBySideNeverExceedTheLimitInFlight) {
  const auto [runs, limit] = GetParam();
  // Each run gets four expressions, while BRAIN allows only `limit` simulations in flight across
  // all runs.
  brain_.script_simulations([limit = limit](fake_brain::FakeSimulations& s) {
    s.concurrency_limit = limit;
    s.limit_retry_after_seconds = 1;
    s.progress_polls = 6;  // long enough that the runs overlap
  });
  auto a = app();
  for (int r = 0; r < runs; ++r)
    testing_support::insert_run(a->storage(), "step1-run-" + std::to_string(r), 4);
  for (int r = 0; r < runs; ++r) ASSERT_TRUE(a->start("step1-run-" + std::to_string(r)).ok());
  for (int r = 0; r < runs; ++r) ASSERT_TRUE(a->wait_ended("step1-run-" + std::to_string(r)));

  for (int r = 0; r < runs; ++r) {
    auto run = a->run("step1-run-" + std::to_string(r));
    EXPECT_EQ(run->status, "completed");
    EXPECT_EQ(run->total_completed, 4u);
  }
  const auto stats = brain_.simulation_stats();
  // BRAIN never saw more simulations in flight than its limit, counted across all runs together.
  EXPECT_LE(stats.peak_in_flight, limit);
  EXPECT_EQ(stats.accepted, 4 * runs);
  EXPECT_EQ(stats.duplicate_posts, 0);
  // The number of POSTs refused for the limit depends on timing, so it is recorded instead of
  // asserted.
  RecordProperty("refused_for_the_limit", stats.refused_limit);
  EXPECT_EQ(testing_support::alpha_rows(a->storage()).size(), static_cast<std::size_t>(4 * runs));
}

// Three runs share one slot, and eight runs share two.
INSTANTIATE_TEST_SUITE_P(Runs, ExecutorSharedLimit,
                         ::testing::Values(std::pair{3, 1}, std::pair{8, 2}));

TEST_F(Executor, StalledSimulationIsResubmittedOnceAfterThreeHundredSeconds) {
  // Only the first simulation stalls.
  brain_.script_simulations([](fake_brain::FakeSimulations& s) { s.stall_next = 1; });
  auto clock = std::make_shared<SteppingClock>();
  auto a = app(clock);
  testing_support::insert_run(a->storage(), "step1-run-1", 1);
  run_to_end(*a, "step1-run-1");

  const auto rows = testing_support::expression_rows(a->storage(), "step1-run-1");
  EXPECT_EQ(rows[0].status, "completed");
  EXPECT_EQ(rows[0].failure_reason, std::nullopt);
  // The retry is BRAIN's second simulation, and the row keeps that id.
  EXPECT_EQ(rows[0].simulation_id.value_or(""), "sim00002");
  const auto stats = brain_.simulation_stats();
  EXPECT_EQ(stats.accepted, 2);
  // The resubmission waits at least 300 s of clock time.
  EXPECT_GE(clock->slept(), std::chrono::seconds(300));
}

TEST_F(Executor, SecondStallMarksTheExpressionInvalid) {
  // Both the first simulation and its resubmission stall.
  brain_.script_simulations([](fake_brain::FakeSimulations& s) { s.stall_next = 2; });
  auto a = app();
  testing_support::insert_run(a->storage(), "step1-run-1", 1);
  run_to_end(*a, "step1-run-1");
  const auto rows = testing_support::expression_rows(a->storage(), "step1-run-1");
  EXPECT_EQ(rows[0].status, "invalid");
  EXPECT_EQ(rows[0].failure_reason.value_or(""), "平台回测长时间没有进展，自动重试后仍未恢复");
  // Two simulations are accepted, the original and the single retry; no third attempt is made.
  EXPECT_EQ(brain_.simulation_stats().accepted, 2);
  // An invalid expression still lets the run complete.
  EXPECT_EQ(a->run("step1-run-1")->status, "completed");
}

TEST_F(Executor, FaceReauthenticationMidRunPausesTheRun) {
  auto a = app();
  testing_support::insert_run(a->storage(), "step1-run-1", 3);
  // The second simulation's poll finds the session gone, and signing in again needs the face.
  brain_.push_response("GET", "/simulations/sim00002",
                       {401, {}, R"({"detail":"Incorrect authentication credentials."})"});
  // With a face step required, signing in again cannot finish, so the run pauses.
  brain_.set_face_required("user@example.com", true);
  run_to_end(*a, "step1-run-1");

  auto run = a->run("step1-run-1");
  EXPECT_EQ(run->status, "waiting_biometric");
  EXPECT_EQ(run->current_stage.value_or(""), kRunPausedForFaceReauth);
  const auto rows = testing_support::expression_rows(a->storage(), "step1-run-1");
  // The first expression ended before the 401. The second, being polled, and the third, never
  // submitted, are stopped.
  EXPECT_EQ(rows[0].status, "completed");
  EXPECT_EQ(rows[1].status, "stopped");
  EXPECT_EQ(rows[2].status, "stopped");
  // Exactly one biometric event, carrying the persona URL and the pause message.
  const auto face = a->payloads_of("brain:biometric-required");
  ASSERT_EQ(face.size(), 1u);
  const auto payload = nlohmann::json::parse(face[0]);
  EXPECT_NE(payload["biometricUrl"].get<std::string>().find("/authentication/persona"),
            std::string::npos);
  EXPECT_EQ(payload["message"], kRunPausedForFaceReauth);
  // The third expression was never submitted.
  EXPECT_EQ(brain_.simulation_stats().accepted, 2);
}

TEST_F(Executor, SessionExpiryMidRunSignsInOnce) {
  auto a = app();
  testing_support::insert_run(a->storage(), "step1-run-1", 3);
  // The same 401 on the second poll, but without a face requirement.
  brain_.push_response("GET", "/simulations/sim00002",
                       {401, {}, R"({"detail":"Incorrect authentication credentials."})"});
  run_to_end(*a, "step1-run-1");
  EXPECT_EQ(a->run("step1-run-1")->status, "completed");
  // The expiry leads to a single sign-in.
  EXPECT_EQ(brain_.sign_in_count(), 1);
  // Three simulations are accepted: the second is followed after signing in, not posted again.
  EXPECT_EQ(brain_.simulation_stats().accepted, 3);
}

TEST_F(Executor, SubmissionsThatNeverReachBrainEndSubmitFailedAfterBoundedAttempts) {
  auto clock = std::make_shared<SteppingClock>();
  auto a = app(clock);
  testing_support::insert_run(a->storage(), "step1-run-1", 2);
  // Every POST gets this answer, as the count of twice the attempt limit below shows.
  brain_.set_response("POST", "/simulations",
                      {503, {}, "<html>\n  upstream   unavailable\n</html>"});
  run_to_end(*a, "step1-run-1");

  EXPECT_EQ(a->run("step1-run-1")->status, "completed");
  EXPECT_EQ(a->run("step1-run-1")->total_invalid, 2u);
  const auto rows = testing_support::expression_rows(a->storage(), "step1-run-1");
  for (const auto& r : rows) {
    EXPECT_EQ(r.status, "submit_failed");
    // The reason is the body on one line, with each newline turned into one space: "<html>\n
    // upstream" becomes "<html>   upstream".
    EXPECT_EQ(r.failure_reason.value_or(""),
              "<html>   upstream   unavailable </html>");  // one line
    // last_error keeps the HTTP status.
    EXPECT_NE(r.last_error.value_or("").find("status: 503"), std::string::npos);
    // Each expression used up all its attempts.
    EXPECT_EQ(r.retry_count, kMaxExpressionAttempts);
  }
  EXPECT_EQ(brain_.count("POST", "/simulations"), 2 * kMaxExpressionAttempts);
  // 5 + 10 + 20 + 40 s of back-off per expression.
  EXPECT_GE(clock->slept(), std::chrono::seconds(2 * 75));
}

TEST_F(Executor, PlainTooManyRequestsIsRetriedNotInvalid) {
  auto a = app();
  testing_support::insert_run(a->storage(), "step1-run-1", 1);
  // A 429 without a limit detail and then a 502 are both retried; the third POST gets the fake's
  // normal answer.
  brain_.push_response("POST", "/simulations", {429, {}, R"({"detail":"Request was throttled."})"});
  brain_.push_response("POST", "/simulations", {502, {}, ""});
  run_to_end(*a, "step1-run-1");
  const auto rows = testing_support::expression_rows(a->storage(), "step1-run-1");
  EXPECT_EQ(rows[0].status, "completed");
  // retry_count counts the two failed tries.
  EXPECT_EQ(rows[0].retry_count, 2);
}

TEST_F(Executor, RefusalIsInvalidWithTheSummaryAsReason) {
  auto a = app();
  testing_support::insert_run(a->storage(), "step1-run-1", 1);
  brain_.push_response("POST", "/simulations",
                       {400, {}, R"({"detail":"Unexpected   token\n near rank"})"});
  run_to_end(*a, "step1-run-1");
  const auto rows = testing_support::expression_rows(a->storage(), "step1-run-1");
  EXPECT_EQ(rows[0].status, "invalid");
  // The newline became one space, so the original space after it leaves two before "near".
  EXPECT_EQ(rows[0].failure_reason.value_or(""), "Unexpected   token  near rank");  // one line
  EXPECT_NE(rows[0].last_error.value_or("").find("Unexpected   token\n near rank"),
            std::string::npos);  // whole
}

TEST_F(Executor, LocationWithoutAUsableIdIsSubmitFailed) {
  auto a = app();
  testing_support::insert_run(a->storage(), "step1-run-1", 2);
  // The first Location carries an encoded path traversal and the second an empty id. Neither
  // yields an id, so each of the two expressions fails.
  brain_.push_response("POST", "/simulations",
                       {201, {{"Location", "http://x/simulations/..%2F..%2Fusers"}}, ""});
  brain_.push_response("POST", "/simulations", {201, {{"Location", "http://x/simulations/"}}, ""});
  run_to_end(*a, "step1-run-1");
  for (const auto& r : testing_support::expression_rows(a->storage(), "step1-run-1")) {
    EXPECT_EQ(r.status, "submit_failed");
    EXPECT_EQ(r.failure_reason.value_or(""), "平台没有返回回测编号");
  }
  // No poll is sent for either expression.
  EXPECT_EQ(brain_.count("GET", "/simulations/"), 0);
}

TEST(SimulationIds, LocationsGiveAnIdOnlyFromSafeCharacters) {
  // The cases expect the part after the last slash, or the whole string when there is none, and no
  // id for an empty part, "%", "?" or "..".
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"https://api/simulations/AbC123", "AbC123"},
      {"AbC123", "AbC123"},
      {"https://api/simulations/", std::nullopt},
      {"https://api/simulations/a%2Fb", std::nullopt},
      {"https://api/simulations/..", std::nullopt},
      {"https://api/simulations/a?b", std::nullopt},
      {"https://api/simulations/3XyZ-_.~", "3XyZ-_.~"},
  };
  for (const auto& [location, id] : cases)
    EXPECT_EQ(simulation_id_from_location(location), id) << location;
}

TEST(SubmitBackoff, GrowsAndStaysBounded) {
  // The values shown double from 5 s and stop at 60 s: 1 gives 5, 2 gives 10, 4 gives 40 and 40
  // gives 60.
  EXPECT_EQ(submit_backoff(1), std::chrono::seconds(5));
  EXPECT_EQ(submit_backoff(2), std::chrono::seconds(10));
  EXPECT_EQ(submit_backoff(4), std::chrono::seconds(40));
  EXPECT_EQ(submit_backoff(40), std::chrono::seconds(60));
}

TEST_F(Executor, ARunStoppedBeforeItsTaskStartsIsNotTakenOver) {
  auto a = app();
  // The run is already stopped in the store when its task starts.
  testing_support::insert_run(a->storage(), "step1-run-1", 2, "stopped");
  run_to_end(*a, "step1-run-1");
  EXPECT_EQ(a->run("step1-run-1")->status, "stopped");
  EXPECT_EQ(brain_.count("POST", "/simulations"), 0);
  // The stage stays as inserted, so the task wrote nothing to the run.
  EXPECT_EQ(a->run("step1-run-1")->current_stage.value_or(""), "dispatching");
}

TEST_F(Executor, OneLiveTaskPerRun) {
  // With a ManualClock the first task keeps waiting, so it is still live at the second start.
  auto clock = std::make_shared<ManualClock>();
  auto a = app(clock);
  testing_support::insert_run(a->storage(), "step1-run-1", 1);
  ASSERT_TRUE(a->start("step1-run-1").ok());
  // A second start for a run whose task is live is refused.
  EXPECT_FALSE(a->start("step1-run-1").ok());
  // Stops the task before the fixture is destroyed.
  a->app().tasks.stop_and_join("step1-run-1");
}

// With a manual clock the task sleeps between polls until the test moves time on.
TEST_F(Executor, StopDuringAPollWaitEndsAtOnceAndRestartFollowsTheSameSimulation) {
  auto clock = std::make_shared<ManualClock>();
  auto a = app(clock);
  testing_support::insert_run(a->storage(), "step1-run-1", 1);
  ASSERT_TRUE(a->start("step1-run-1").ok());
  // Waits until the task has polled once and is sleeping on the manual clock.
  ASSERT_TRUE(testing_support::eventually(
      [&] { return brain_.count("GET", "/simulations/") >= 1 && clock->sleepers() == 1; }));

  a->app().tasks.stop_and_join("step1-run-1");  // as the stop command does, then its store write
  ASSERT_TRUE(stop_step_run(a->storage(), "step1-run-1", kUserStopStageText).ok());
  const int polls = brain_.count("GET", "/simulations/");
  EXPECT_EQ(a->run("step1-run-1")->status, "stopped");
  EXPECT_EQ(testing_support::expression_rows(a->storage(), "step1-run-1")[0].status, "stopped");
  // Moving time past the wait sends no more polls, because the task is gone.
  clock->advance(std::chrono::seconds(30));
  EXPECT_EQ(brain_.count("GET", "/simulations/"), polls);

  // Restart: the stopped expression goes back to pending and keeps its simulation id.
  {
    auto db = open_active_workspace_db(a->storage());
    // Puts the run back as a restart would, while the row keeps its simulation id.
    ASSERT_TRUE(
        db->exec("UPDATE step_run_expressions SET status = 'pending' WHERE status = 'stopped'; "
                 "UPDATE step_runs SET status = 'queued', finished_at = NULL")
            .ok());
  }
  ASSERT_TRUE(a->start("step1-run-1").ok());
  // Advances the manual clock 5 s whenever the task sleeps, until the task ends, so polling goes
  // on without real waits.
  std::thread ticker([&] {
    while (a->app().tasks.is_live("step1-run-1")) {
      if (clock->sleepers() > 0) clock->advance(std::chrono::seconds(5));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  ASSERT_TRUE(a->wait_ended("step1-run-1"));
  ticker.join();
  EXPECT_EQ(a->run("step1-run-1")->status, "completed");
  EXPECT_EQ(brain_.simulation_stats().accepted, 1);  // followed, not simulated again
  EXPECT_EQ(testing_support::alpha_rows(a->storage()).size(), 1u);
}

TEST_F(Executor, DeleteWhileAPollIsAnsweredWritesNothingMore) {
  auto clock = std::make_shared<ManualClock>();
  auto a = app(clock);
  // The fake gives no in-progress polls before a simulation completes.
  brain_.set_simulation_progress_polls(0);
  testing_support::insert_run(a->storage(), "step1-run-1", 2);
  // The first poll is slow; the run is deleted while BRAIN answers it.
  brain_.push_response("GET", "/simulations/sim00001",
                       {200,
                        {},
                        R"({"id":"sim00001","status":"COMPLETE","alpha":"A000001"})",
                        "application/json",
                        std::chrono::milliseconds(300)});
  // The fake holds the alpha that the completed simulation names.
  brain_.add_alpha(
      fake_brain::make_alpha("A000001", "2026-12-01T10:00:00-05:00", "rank(x)", 1.4, 1.1, 0.2));
  ASSERT_TRUE(a->start("step1-run-1").ok());
  ASSERT_TRUE(
      testing_support::eventually([&] { return brain_.count("GET", "/simulations/") >= 1; }));
  // The run is deleted while the slow poll is still unanswered.
  ASSERT_TRUE(delete_step_run(a->storage(), "step1-run-1").ok());
  // Waits until the task either sleeps or has ended, then moves time on to wake it.
  ASSERT_TRUE(testing_support::eventually(
      [&] { return clock->sleepers() > 0 || !a->app().tasks.is_live("step1-run-1"); }));
  clock->advance(std::chrono::seconds(5));
  ASSERT_TRUE(a->wait_ended("step1-run-1"));
  EXPECT_FALSE(a->run("step1-run-1"));
  EXPECT_TRUE(testing_support::alpha_rows(a->storage()).empty());
  // Only the first expression was posted; the second never was.
  EXPECT_EQ(brain_.count("POST", "/simulations"), 1);
  // No label PATCH was sent for the alpha.
  EXPECT_EQ(brain_.count("PATCH", "/alphas/"), 0);
}

TEST_F(Executor, StopDuringALimitWaitWakesTheTaskAtOnce) {
  auto clock = std::make_shared<ManualClock>();
  auto a = app(clock);
  testing_support::insert_run(a->storage(), "step1-run-1", 1);
  // A limit refusal with a Retry-After of 1800 s.
  brain_.push_response(
      "POST", "/simulations",
      {429, {{"Retry-After", "1800"}}, R"({"detail":"SIMULATION_LIMIT_EXCEEDED"})"});
  ASSERT_TRUE(a->start("step1-run-1").ok());
  // The task now sleeps out the 1800 s on the manual clock.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_TRUE(a->app().tasks.is_live("step1-run-1"));
  // The stage text carries the 1800 s wait.
  EXPECT_EQ(a->run("step1-run-1")->current_stage.value_or(""),
            "平台回测额度受限，预计 1800 秒后自动继续提交");
  // Stopping wakes the sleeping task without moving the clock.
  a->app().tasks.stop_and_join("step1-run-1");
  EXPECT_EQ(brain_.count("POST", "/simulations"), 1);
  // The task ended with the totals recounted from the rows.
  EXPECT_EQ(a->run("step1-run-1")->total_submit_retry, 1u);
}

TEST_F(Executor, AccountSwitchStopsEveryRunBeforeTheOtherWorkspaceOpens) {
  auto clock = std::make_shared<ManualClock>();
  auto a = app(clock);
  testing_support::insert_run(a->storage(), "step1-run-1", 3);
  ASSERT_TRUE(a->start("step1-run-1").ok());
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  // Every task is stopped and joined before the other workspace opens.
  a->app().tasks.stop_all_and_join();
  testing_support::activate_workspace(*a->app().state, "UOTHER1");
  const int requests = static_cast<int>(brain_.requests().size());
  // Ten minutes of clock time after the switch send nothing to BRAIN.
  clock->advance(std::chrono::minutes(10));
  EXPECT_EQ(static_cast<int>(brain_.requests().size()), requests);
  EXPECT_FALSE(a->run("step1-run-1"));  // the other workspace holds no such run
}

}  // namespace
}  // namespace zyq::stage_runner
