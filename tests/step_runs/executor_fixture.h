/*
 * Sets up a signed-in application over the fake BRAIN for executor tests. ExecutorTest starts the
 * fake and a temporary folder per test, and app() builds an ExecutorApp that signs the default
 * account in, opens workspace kRunUser and routes notifications to a RecordingNotifications sink.
 * Tests insert runs with insert_run, start them through ExecutorApp::start, wait with wait_ended
 * or eventually, then read results back through expression_rows, alpha_rows and the shell event
 * helpers. log_stage_lines and fail_run_updates_when add SQLite triggers to the active workspace,
 * so they must be called before the run whose updates they should see.
 */
#pragma once
// A signed-in application over the fake BRAIN with step runs written straight into its
// workspace, a recording notification sink, helpers that read back what the executor
// left in the database, and triggers that log its progress lines or fail its writes.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_service/stage_runner/run_executor.h"
#include "app_state/notification_sink.h"
#include "signin_sync/signed_in_app.h"
#include "signin_sync/stepping_clock.h"
#include "step_runs/run_rows.h"
#include "storage/db/app_databases.h"
#include "storage/db/step_run_store.h"
#include "storage/db/timestamp.h"
#include "wqb/client/auth.h"
#include "wqb/client/workspace_guard.h"
#include "wqb/session/session_manager.h"

namespace zyq::testing_support {

class RecordingNotifications final : public notifications::NotificationSink {
 public:
  // The mutex lets deliver and of run on different threads, such as a run task delivering while
  // the test reads.
  void deliver(notifications::NotificationEvent event) override {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
  }
  template <class Kind>
  std::vector<Kind> of() {
    std::lock_guard lock(mu_);
    std::vector<Kind> out;
    for (const auto& e : events_)
      if (auto* k = std::get_if<Kind>(&e)) out.push_back(*k);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<notifications::NotificationEvent> events_;
};

// The workspace that sign_in_and_activate opens, so inserted runs live in this user's workspace.
inline constexpr const char* kRunUser = "UX12345";

// Signs the default account in and opens its workspace.
inline void sign_in_and_activate(AppProcess& p) {
  auto outcome = login_with_password(p.app.state->brain_api, *p.app.state->brain_session,
                                     "user@example.com", "secret");
  ASSERT_TRUE(outcome.ok()) << outcome.error().full();
  // The test expects the fake to authenticate at once with no face step. If the outcome is
  // anything else, the ASSERT returns from this void function before the session is installed.
  auto* done = std::get_if<BrainLoginAuthenticated>(&*outcome);
  ASSERT_NE(done, nullptr);
  install_brain_session(*p.app.state->brain_session, done->session, {"user@example.com", "secret"});
  activate_workspace(*p.app.state, kRunUser);
}

// Writes run_id with count expressions in the given status, queued by default, ready for start.
inline void insert_run(const AppStorage& storage, const std::string& run_id, int count,
                       std::string_view status = "queued") {
  auto inserted = insert_step_run(storage, run_id, count, status);
  ASSERT_TRUE(inserted.ok()) << inserted.error().full();
}

struct ExpressionRow {
  std::string status;
  std::optional<std::string> simulation_id, alpha_id, failure_reason, last_error;
  std::int64_t retry_count = 0;
};

// Rows come in sequence order, so index i is the run's i-th expression; a workspace that cannot be
// opened yields no rows.
inline std::vector<ExpressionRow> expression_rows(const AppStorage& storage,
                                                  const std::string& run_id) {
  std::vector<ExpressionRow> rows;
  auto db = open_active_workspace_db(storage);
  if (!db.ok()) return rows;
  auto stmt = db->prepare(
      "SELECT status, simulation_id, alpha_id, failure_reason, last_error, retry_count FROM "
      "step_run_expressions "
      "WHERE run_id = ?1 ORDER BY sequence_no");
  stmt->bind_text(1, run_id);
  while (*stmt->step())
    rows.push_back({stmt->text(0), stmt->opt_text(1), stmt->opt_text(2), stmt->opt_text(3),
                    stmt->opt_text(4), stmt->int64(5)});
  return rows;
}

struct AlphaRow {
  std::string id, name, color, tags;
};

inline std::vector<AlphaRow> alpha_rows(const AppStorage& storage) {
  std::vector<AlphaRow> rows;
  auto db = open_active_workspace_db(storage);
  // COALESCE turns null name, color and tags into empty strings, so text() reads every column.
  auto stmt = db->prepare(
      "SELECT alpha_id, COALESCE(name, ''), COALESCE(color, ''), COALESCE(tags_json, '') FROM "
      "alphas");
  while (*stmt->step())
    rows.push_back({stmt->text(0), stmt->text(1), stmt->text(2), stmt->text(3)});
  return rows;
}

// From now on the workspace keeps every new progress line of every run, in order.
inline void log_stage_lines(const AppStorage& storage) {
  auto db = open_active_workspace_db(storage);
  ASSERT_TRUE(db.ok());
  // The trigger logs only real changes of current_stage, since IS NOT treats NULL as a value. The
  // INTEGER PRIMARY KEY n grows with each insert and gives the order.
  auto made = db->exec(
      "CREATE TABLE test_stage_log (n INTEGER PRIMARY KEY, run_id TEXT, stage TEXT);"
      "CREATE TRIGGER test_log_stage AFTER UPDATE OF current_stage ON step_runs "
      "WHEN NEW.current_stage IS NOT OLD.current_stage BEGIN "
      "INSERT INTO test_stage_log (run_id, stage) VALUES (NEW.id, NEW.current_stage); END");
  ASSERT_TRUE(made.ok()) << made.error().full();
}

inline std::vector<std::string> stage_lines(const AppStorage& storage, const std::string& run_id) {
  std::vector<std::string> lines;
  auto db = open_active_workspace_db(storage);
  if (!db.ok()) return lines;
  auto stmt = db->prepare("SELECT stage FROM test_stage_log WHERE run_id = ?1 ORDER BY n");
  stmt->bind_text(1, run_id);
  while (*stmt->step()) lines.push_back(stmt->text(0));
  return lines;
}

// Every later update of a step_runs row for which `when` (SQL over NEW and OLD) holds
// fails, as a write to a failing disk would.
inline void fail_run_updates_when(const AppStorage& storage, const std::string& when) {
  auto db = open_active_workspace_db(storage);
  ASSERT_TRUE(db.ok());
  // RAISE(ABORT) in a BEFORE trigger aborts the whole UPDATE. `when` is pasted into the SQL text
  // and must be a valid expression over NEW and OLD.
  auto made = db->exec("CREATE TRIGGER test_fail_run_update BEFORE UPDATE ON step_runs WHEN " +
                       when + " BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
  ASSERT_TRUE(made.ok()) << made.error().full();
}

// Waits (real time, bounded) until `pred` holds.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  // Uses the real steady clock, not the app's clock, so it works the same under ManualClock and
  // SteppingClock. It checks every millisecond and returns false once the limit passes.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The application with a signed-in session, the user's workspace and a recording sink.
struct ExecutorApp {
  ExecutorApp(const std::filesystem::path& dir, const std::string& base,
              std::shared_ptr<Clock> clock)
      : process(dir, base, std::move(clock)) {
    // sink is declared before process, so it exists when this body hands it to the app state, and
    // process is destroyed before it.
    process.app.state->notifications = sink;
    sign_in_and_activate(process);
  }

  App& app() { return process.app; }
  const AppStorage& storage() { return process.app.state->storage; }

  Status start(const std::string& run_id) {
    auto client = require_workspace_session(*process.app.state);
    // Without a workspace session, start returns that session error and starts nothing.
    if (!client.ok()) return std::move(client).error();
    return stage_runner::start_run_executor(process.app,
                                            {run_id, "step1:runs-updated", storage(), *client});
  }
  bool wait_ended(const std::string& run_id) {
    // A run has ended once the task registry no longer lists it as live.
    return eventually([&] { return !process.app.tasks.is_live(run_id); });
  }
  std::optional<StepRunRecord> run(const std::string& run_id) {
    auto r = load_step_run(storage(), run_id);
    // Gives nullopt both when loading fails and when the row is missing, so a deleted run reads as
    // nullopt.
    return r.ok() ? *r : std::nullopt;
  }
  int events_named(std::string_view name) {
    int n = 0;
    // Scans every event the shell recorded, as name and payload pairs.
    for (const auto& [event, _] : process.shell.events)
      if (event == name) ++n;
    return n;
  }
  std::vector<std::string> payloads_of(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& [event, payload] : process.shell.events)
      if (event == name) out.push_back(payload);
    return out;
  }

  std::shared_ptr<RecordingNotifications> sink = std::make_shared<RecordingNotifications>();
  AppProcess process;
};

// A fresh fake BRAIN and data folder per test, and the application over them.
class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_memory_credential_store();
    brain_.set_token_expiry(1e9);
    ASSERT_TRUE(brain_.start().ok());
  }

  // The default clock is a SteppingClock.
  std::unique_ptr<ExecutorApp> app(
      std::shared_ptr<Clock> clock = std::make_shared<SteppingClock>()) {
    auto a = std::make_unique<ExecutorApp>(dir_.path(), brain_.base_url(), std::move(clock));
    // Clearing the recorded requests after the constructor's sign-in makes the tests' request
    // counts start from the run's own traffic.
    brain_.clear_requests();
    return a;
  }

  // Runs `run_id` (already inserted) to its end.
  void run_to_end(ExecutorApp& a, const std::string& run_id) {
    ASSERT_TRUE(a.start(run_id).ok());
    ASSERT_TRUE(a.wait_ended(run_id));
  }

  fake_brain::FakeBrain brain_;
  TempFolder dir_;
};

}  // namespace zyq::testing_support
