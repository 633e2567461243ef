/*
 * Gives each statistics test a fresh temporary data folder whose workspace "UX1" is active, an
 * open connection `db_` to that workspace's database, and helpers that write `alphas` and
 * `step_runs` rows. SetUp must run first: it activates the workspace before opening its database.
 * Each INSERT fills the required columns the statistics ignore with fixed values, and any empty
 * optional field is stored as NULL.
 */
#pragma once
// A workspace whose `alphas` and `step_runs` rows are written with plain SQL, so each
// statistics test states exactly the stored values it counts.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "signin_sync/workspace_fixture.h"

namespace zyq::stats {

// The stored columns the statistics read; the rest stay NULL or default.
struct AlphaRow {
  std::string id;
  std::optional<double> is_sharpe, sharpe, is_fitness, fitness, is_turnover, turnover;
  std::optional<std::string> is_checks_json;
  std::optional<double> self_correlation;
  // Stored as an integer; a non-zero value lets a row count as submittable despite a Self Corr
  // blocker.
  int submission_override = 0;
  std::optional<std::string> date_created, date_submitted;
  std::optional<std::string> color, grade, tag;
  std::optional<std::string> region, universe, neutralization;
  // An empty delay is stored as NULL, which the parameter table groups with delay 0.
  std::optional<std::int64_t> delay;
};

// A row that meets the qualified rule on its in-sample values, unsubmitted.
inline AlphaRow good_alpha(std::string id) {
  AlphaRow r;
  r.id = std::move(id);
  // Clears the in-sample Sharpe threshold of 1.25 and fitness threshold of 1.0, and the turnover
  // sits inside the allowed band. Neither a PASS check nor a PENDING one blocks.
  r.is_sharpe = 1.6;
  r.is_fitness = 1.2;
  r.is_turnover = 0.2;
  r.is_checks_json =
      R"([{"name":"LOW_SHARPE","result":"PASS"},{"name":"SELF_CORRELATION","result":"PENDING"}])";
  return r;
}

// The counters are signed so a test can store a damaged negative value.
struct StepRunRow {
  std::string id;
  std::string step_name;
  std::int64_t scheduled = 0, running = 0, completed = 0, invalid = 0;
};

class StatsWorkspace : public ::testing::Test {
 protected:
  // The workspace is activated before `open_active_workspace_db`, so `db_` points at UX1's
  // database.
  void SetUp() override {
    state_ = testing_support::make_test_state(dir_.path());
    testing_support::activate_workspace(*state_, "UX1");
    auto db = open_active_workspace_db(state_->storage);
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(db).value();
  }

  // Placeholders ?1 to ?19 follow the AlphaRow fields in order. The expression, its hash and
  // `last_synced_at` are constants.
  void insert(const AlphaRow& r) {
    auto stmt = db_.prepare(
        "INSERT INTO alphas (alpha_id, expression, expression_hash, is_sharpe, sharpe, is_fitness, "
        "fitness, is_turnover, turnover, is_checks_json, self_correlation, submission_override, "
        "date_created, date_submitted, color, grade, tag, region, universe, neutralization, delay, "
        "last_synced_at) VALUES (?1, 'rank(close)', '0000000000000000', ?2, ?3, ?4, ?5, ?6, ?7, "
        "?8, "
        "?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, '2026-01-01T00:00:00Z')");
    // An ASSERT in a void helper returns only from the helper; the calling test carries on.
    ASSERT_TRUE(stmt.ok()) << stmt.error().message();
    stmt->bind_text(1, r.id)
        .bind_opt_double(2, r.is_sharpe)
        .bind_opt_double(3, r.sharpe)
        .bind_opt_double(4, r.is_fitness)
        .bind_opt_double(5, r.fitness)
        .bind_opt_double(6, r.is_turnover)
        .bind_opt_double(7, r.turnover)
        .bind_opt_text(8, r.is_checks_json)
        .bind_opt_double(9, r.self_correlation)
        .bind_int64(10, r.submission_override)
        .bind_opt_text(11, r.date_created)
        .bind_opt_text(12, r.date_submitted)
        .bind_opt_text(13, r.color)
        .bind_opt_text(14, r.grade)
        .bind_opt_text(15, r.tag)
        .bind_opt_text(16, r.region)
        .bind_opt_text(17, r.universe)
        .bind_opt_text(18, r.neutralization)
        .bind_opt_int64(19, r.delay);
    auto st = stmt->run();
    ASSERT_TRUE(st.ok()) << r.id << ": " << st.error().message();
  }

  // The settings columns are fixed, so only the step name and the four counters vary between rows.
  void insert(const StepRunRow& r) {
    auto stmt = db_.prepare(
        "INSERT INTO step_runs (id, step_name, strategy_id, dataset_id, region, delay, universe, "
        "instrument_type, neutralization, scope_hash, consumption_scope_hash, n_jobs, max_run, "
        "status, total_scheduled, total_running, total_completed, total_invalid, created_at, "
        "updated_at) VALUES (?1, ?2, 'strategy', 'pv1', 'USA', 1, 'TOP3000', 'EQUITY', "
        "'SUBINDUSTRY', 'scope', 'scope', 1, 100, 'completed', ?3, ?4, ?5, ?6, "
        "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
    ASSERT_TRUE(stmt.ok()) << stmt.error().message();
    stmt->bind_text(1, r.id)
        .bind_text(2, r.step_name)
        .bind_int64(3, r.scheduled)
        .bind_int64(4, r.running)
        .bind_int64(5, r.completed)
        .bind_int64(6, r.invalid);
    auto st = stmt->run();
    ASSERT_TRUE(st.ok()) << r.id << ": " << st.error().message();
  }

  // Empties only `alphas`; `step_runs` rows stay in place.
  void clear_alphas() { ASSERT_TRUE(db_.exec("DELETE FROM alphas").ok()); }

  // Declared first, so the folder is built before `state_` and `db_` and destroyed after them.
  testing_support::TempFolder dir_;
  std::shared_ptr<AppState> state_;
  DbConnection db_;
};

}  // namespace zyq::stats
