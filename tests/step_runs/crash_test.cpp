// A process running a step run is killed with SIGKILL at random moments and started again
// on the same data folder: the activation's recovery stops the run, the restart requeues
// it, and at the end nothing is lost or simulated twice.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "signin_sync/signed_in_app.h"
#include "step_runs/executor_fixture.h"
#include "storage/db/run_totals.h"

#ifndef ZYQ_STEP_RUN_DRIVER
#define ZYQ_STEP_RUN_DRIVER ""
#endif

namespace zyq::stage_runner {
namespace {

constexpr const char* kRunId = "step1-run-crash";
constexpr int kExpressions = 80;
constexpr int kKills = 20;

pid_t spawn_driver(const std::string& dir, const std::string& base) {
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string count = std::to_string(kExpressions);
    execl(ZYQ_STEP_RUN_DRIVER, "step-run-driver", dir.c_str(), base.c_str(), kRunId, count.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// The exit status, or none when the process was still running after `limit`.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

struct Totals {
  std::uint64_t scheduled, running, completed, invalid, submit_retry, cursor;
  bool operator==(const Totals&) const = default;
};

Totals totals_of(const StepRunRecord& r) {
  return {r.total_scheduled, r.total_running,      r.total_completed,
          r.total_invalid,   r.total_submit_retry, r.cursor};
}

TEST(StepRunCrash, KilledAtRandomMomentsAndContinuedLosesNothingAndSimulatesNothingTwice) {
  ASSERT_STRNE(ZYQ_STEP_RUN_DRIVER, "");
  fake_brain::FakeBrain brain;
  brain.set_token_expiry(1e9);
  brain.set_simulation_progress_polls(3);
  ASSERT_TRUE(brain.start().ok());
  testing_support::TempFolder dir;

  std::mt19937 rng(20261216);
  // Each start spends about a second signing in and opening the workspace; the kill falls
  // at a random moment once this process has begun to simulate.
  std::uniform_int_distribution<int> moment_ms(0, 400);
  int kills = 0, completed_early = 0;
  std::vector<int> progress;  // simulations accepted by each kill
  while (kills < kKills) {
    const int before = brain.count("GET", "/simulations/") + brain.count("POST", "/simulations");
    const pid_t pid = spawn_driver(dir.path().string(), brain.base_url());
    ASSERT_GT(pid, 0);
    const bool simulating = testing_support::eventually(
        [&] {
          return brain.count("GET", "/simulations/") + brain.count("POST", "/simulations") > before;
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(simulating);
    // The kill falls after a random time or after a few more accepted simulations,
    // whichever comes first, so a fast machine cannot finish the run before the last kill.
    const int accepted_before = brain.simulation_stats().accepted;
    const int more = 1 + static_cast<int>(rng() % 3);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(moment_ms(rng));
    testing_support::eventually(
        [&] {
          return brain.simulation_stats().accepted >= accepted_before + more ||
                 std::chrono::steady_clock::now() >= until;
        },
        std::chrono::seconds(20));
    if (auto exited = wait_exit(pid, std::chrono::milliseconds(0))) {
      ASSERT_EQ(*exited, 0) << "the driver failed before it was killed";
      ++completed_early;
      break;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ++kills;
    progress.push_back(brain.simulation_stats().accepted);
  }
  const pid_t last = spawn_driver(dir.path().string(), brain.base_url());
  const auto exited = wait_exit(last, std::chrono::seconds(40));
  if (!exited) kill(last, SIGKILL);
  ASSERT_EQ(exited.value_or(-99), 0);
  RecordProperty("kills", kills);
  ASSERT_FALSE(progress.empty());
  // The kills fell while the run was under way, not only before it started.
  EXPECT_GT(progress.back(), 0);
  EXPECT_LT(progress[progress.size() / 2], kExpressions);
  std::string seen;
  for (int p : progress) seen += std::to_string(p) + " ";
  RecordProperty("accepted_by_kill", seen);
  EXPECT_EQ(completed_early, 0) << "the run ended before " << kKills << " kills; lengthen it";

  // Read the workspace as the next start of the application would.
  testing_support::use_memory_credential_store();
  auto state = testing_support::make_test_state(dir.path());
  testing_support::activate_workspace(*state, testing_support::kRunUser);
  auto run = load_step_run(state->storage, kRunId);
  ASSERT_TRUE(run.ok() && *run);
  EXPECT_EQ((*run)->status, "completed");
  const Totals stored = totals_of(**run);
  ASSERT_TRUE(recount_run_totals(state->storage, kRunId).ok());
  EXPECT_EQ(totals_of(**load_step_run(state->storage, kRunId)), stored);
  EXPECT_EQ(stored.completed, static_cast<std::uint64_t>(kExpressions));

  std::set<std::string> library;
  for (const auto& a : testing_support::alpha_rows(state->storage)) library.insert(a.id);
  const auto rows = testing_support::expression_rows(state->storage, kRunId);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kExpressions));
  for (const auto& r : rows) {
    EXPECT_EQ(r.status, "completed");
    ASSERT_TRUE(r.alpha_id);
    EXPECT_TRUE(library.count(*r.alpha_id)) << *r.alpha_id << " lost";
  }
  const auto stats = brain.simulation_stats();
  EXPECT_EQ(stats.posts_after_finish, 0);
  // Killed between a POST and the write of its id, an expression is posted again, but an
  // accepted simulation is never followed twice to the end.
  EXPECT_EQ(library.size(), static_cast<std::size_t>(kExpressions));
}

}  // namespace
}  // namespace zyq::stage_runner
