/*
 * Gives the alpha library tests one signed-in application process over a fake BRAIN server, with a
 * workspace for a fixed user whose local `alphas` table the tests fill directly.
 * LibraryTest::SetUp starts the fake server, builds the process on a temporary folder and a
 * stepping clock, logs in with a password and activates the workspace. Only after that do db(),
 * workspace() and client() point at that user's store and session. Rows are described by AlphaRow,
 * written by insert_alpha, and add() groups a batch of them in one transaction.
 */
#pragma once
// A signed-in application over the fake BRAIN with a small hand-made alpha library:
// rows written straight into `alphas` so each case controls every column it filters on.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app_service/alphas/alpha_sync.h"
#include "app_service/alphas/bound_workspace.h"
#include "app_service/alphas/job_status.h"
#include "signin_sync/signed_in_app.h"
#include "signin_sync/stepping_clock.h"
#include "wqb/client/auth.h"
#include "wqb/client/brain_client.h"
#include "wqb/session/session_manager.h"

namespace zyq::testing_support {

// Defaults describe an unsubmitted USA row with every figure set and an empty checks list, so a
// case names only the columns it varies; fields without a default stay empty and reach the table
// as NULL.
struct AlphaRow {
  std::string id;
  std::string created = "2026-05-01T10:00:00-04:00";
  std::optional<std::string> name;
  std::optional<std::string> tag;
  std::optional<std::string> region = "USA";
  std::optional<double> sharpe = 1.5;
  std::optional<double> fitness = 1.2;
  std::optional<double> turnover = 0.2;
  std::optional<double> returns = 0.1;
  std::optional<std::string> grade = "GOOD";
  std::optional<std::string> color = "GREEN";
  std::optional<std::string> submitted;  // date_submitted
  std::optional<std::string> status = "UNSUBMITTED";
  std::optional<double> self_correlation;
  // Stored as the integer 1 or 0 in submission_override.
  bool override_flag = false;
  // Written verbatim into is_checks_json.
  std::string checks_json = "[]";
};

// Parameters ?11 to ?13 fill both a figure and its is_ column, so sharpe, fitness and turnover
// always equal their in-sample copies. Universe, delay, neutralization and the sync time are the
// same literals for every row, expression is built from the id (rank(A1) for A1), and
// expression_hash is one constant for all rows.
inline void insert_alpha(DbConnection& db, const AlphaRow& r) {
  auto stmt = db.prepare(
      "INSERT INTO alphas (alpha_id, expression, expression_hash, date_created, date_submitted, "
      "name, grade, color, "
      "tag, region, status, sharpe, fitness, turnover, returns, is_sharpe, is_fitness, "
      "is_turnover, "
      "self_correlation, submission_override, is_checks_json, universe, delay, neutralization, "
      "last_synced_at) "
      "VALUES (?1, ?2, 'h', ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?11, ?12, ?13, "
      "?15, ?16, ?17, "
      "'TOP3000', 1, 'SUBINDUSTRY', '2026-01-01T00:00:00Z')");
  ASSERT_TRUE(stmt.ok()) << stmt.error().message();
  stmt->bind_text(1, r.id)
      .bind_text(2, "rank(" + r.id + ")")
      .bind_text(3, r.created)
      .bind_opt_text(4, r.submitted)
      .bind_opt_text(5, r.name)
      .bind_opt_text(6, r.grade)
      .bind_opt_text(7, r.color)
      .bind_opt_text(8, r.tag)
      .bind_opt_text(9, r.region)
      .bind_opt_text(10, r.status)
      .bind_opt_double(11, r.sharpe)
      .bind_opt_double(12, r.fitness)
      .bind_opt_double(13, r.turnover)
      .bind_opt_double(14, r.returns)
      .bind_opt_double(15, r.self_correlation)
      .bind_int64(16, r.override_flag ? 1 : 0)
      .bind_text(17, r.checks_json);
  auto run = stmt->run();
  ASSERT_TRUE(run.ok()) << run.error().message();
}

// The user id whose workspace SetUp activates and whose id client() sets on every client it makes.
constexpr const char* kFakeUser = "UX12345";

// A process signed in to the fake BRAIN whose workspace is the default user's.
class LibraryTest : public ::testing::Test {
 protected:
  // Order matters: the server must run before the process is given its base URL, the login needs
  // the process's session, and the workspace is activated last so the database helpers resolve to
  // it. Any login outcome other than the authenticated alternative fails here.
  void SetUp() override {
    use_memory_credential_store();
    ASSERT_TRUE(brain_.start().ok());
    clock_ = std::make_shared<SteppingClock>();
    process_ = std::make_unique<AppProcess>(dir_.path(), brain_.base_url(), clock_);
    auto outcome = login_with_password(state().brain_api, *state().brain_session,
                                       "user@example.com", "secret");
    ASSERT_TRUE(outcome.ok());
    auto* done = std::get_if<BrainLoginAuthenticated>(&*outcome);
    ASSERT_NE(done, nullptr);
    install_brain_session(*state().brain_session, done->session, {"user@example.com", "secret"});
    activate_workspace(state(), kFakeUser);
  }

  App& app() { return process_->app; }
  AppState& state() { return *process_->app.state; }

  // Opens a new connection to the active workspace's database on each call.
  DbConnection db() {
    auto db = open_active_workspace_db(state().storage);
    EXPECT_TRUE(db.ok());
    return std::move(db).value();
  }

  // All rows go through insert_alpha inside one BEGIN/COMMIT pair on a single connection.
  void add(const std::vector<AlphaRow>& rows) {
    auto c = db();
    ASSERT_TRUE(c.exec("BEGIN").ok());
    for (const auto& r : rows) insert_alpha(c, r);
    ASSERT_TRUE(c.exec("COMMIT").ok());
  }

  // Pairs the application storage with the active workspace's path, the form the alpha services
  // take.
  alphas::BoundWorkspace workspace() {
    auto path = alphas::active_workspace_path(state().storage);
    EXPECT_TRUE(path.ok());
    return {state().storage, *path};
  }

  BrainClient client() {
    auto c = make_brain_client(state());
    c.workspace_user_id = kFakeUser;
    return c;
  }

  // Members are destroyed in reverse order: the process goes first, then the clock, the fake
  // server and last the temporary folder the process used.
  TempFolder dir_;
  fake_brain::FakeBrain brain_;
  std::shared_ptr<SteppingClock> clock_;
  std::unique_ptr<AppProcess> process_;
};

}  // namespace zyq::testing_support
