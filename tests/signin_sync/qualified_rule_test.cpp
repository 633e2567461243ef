// The qualified rule in both of its forms, on the same rows: where they agree and the
// documented places where each caller keeps its own form.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <set>

#include "app_service/alphas/qualified_rule.h"
#include "signin_sync/workspace_fixture.h"

namespace zyq::alphas {
namespace {

// One alpha row as stored, plus the verdict each form of the rule is expected to give. record_form
// and sql_form differ on some rows on purpose.
struct RuleRow {
  const char* id;
  std::optional<double> is_sharpe, sharpe, is_fitness, fitness, is_turnover, turnover;
  const char* is_checks_json;  // as stored; nullptr for NULL
  bool record_form;
  bool sql_form;
};

// Sharpe 1.25, fitness 1.0 and turnover 0.01 pass while 1.24, 0.99 and 0.0099 fail, so these
// bounds are inclusive. A failed SELF_CORRELATION check does not block, but a failed HIGH_TURNOVER
// check does.
const std::vector<RuleRow> kRows = {
    {"boundary", 1.25, {}, 1.0, {}, 0.01, {}, "[]", true, true},
    {"turnover-70.5pct", 1.25, {}, 1.0, {}, 0.705, {}, "[]", false, false},
    {"turnover-exactly-1", 1.25, {}, 1.0, {}, 1.0, {}, "[]", false, false},
    {"turnover-35-as-percent", 1.25, {}, 1.0, {}, 35.0, {}, "[]", true, true},
    {"turnover-0.99pct", 1.25, {}, 1.0, {}, 0.0099, {}, "[]", false, false},
    {"fitness-low", 1.25, {}, 0.99, {}, 0.1, {}, "[]", false, false},
    {"sharpe-low", 1.24, {}, 1.0, {}, 0.1, {}, "[]", false, false},
    {"self-correlation-fail", 2.0, {}, 1.5, {}, 0.1, {},
     R"([{"name":"SELF_CORRELATION","result":"FAIL"}])", true, true},
    {"high-turnover-fail", 2.0, {}, 1.5, {}, 0.1, {}, R"([{"name":"HIGH_TURNOVER","result":"FAIL"}])",
     false, false},
    {"checks-text-null", 2.0, {}, 1.5, {}, 0.1, {}, "null", true, true},
    {"checks-column-null", 2.0, {}, 1.5, {}, 0.1, {}, nullptr, true, true},
    // Only the SQL form falls back to the main columns.
    {"main-columns-only", {}, 1.3, {}, 1.1, {}, 0.2, "null", false, true},
    // Only the record form ignores case and blocks nameless failures.
    {"lower-case-fail", 2.0, {}, 1.5, {}, 0.1, {}, R"([{"name":"LOW_SHARPE","result":"fail"}])", false,
     true},
    {"nameless-fail", 2.0, {}, 1.5, {}, 0.1, {}, R"([{"result":"FAIL"}])", false, true},
    {"self-correlation-lower-case", 2.0, {}, 1.5, {}, 0.1, {},
     R"([{"name":"self_correlation","result":"fail"}])", true, true},
};

// Builds the record form's input the way the stored columns would be read. Only the is_* figures
// are used, never the main columns. A check text of "null", or no text at all, leaves
// has_blocking_check false. A missing key is passed to check_blocks as nullopt, which is how
// nameless entries are judged.
InSampleFigures figures(const RuleRow& r) {
  InSampleFigures f{r.is_sharpe, r.is_fitness, r.is_turnover, false};
  if (r.is_checks_json) {
    auto checks = nlohmann::json::parse(r.is_checks_json);
    if (checks.is_array()) {
      for (const auto& c : checks) {
        auto text = [&](const char* key) -> std::optional<std::string> {
          if (!c.contains(key)) return std::nullopt;
          return c[key].get<std::string>();
        };
        f.has_blocking_check = f.has_blocking_check || check_blocks(text("name"), text("result"));
      }
    }
  }
  return f;
}

TEST(QualifiedRule, RecordFormTable) {
  // Each row's id is streamed into the failure message, so a failing case names itself.
  for (const auto& r : kRows) EXPECT_EQ(is_qualified_figures(figures(r)), r.record_form) << r.id;
}

TEST(QualifiedRule, RecordFormFailsOnNaN) {
  // NaN in sharpe or in turnover makes the record form refuse, although the other figures would
  // pass.
  EXPECT_FALSE(is_qualified_figures({std::nan(""), 1.5, 0.1, false}));
  EXPECT_FALSE(is_qualified_figures({2.0, 1.5, std::nan(""), false}));
}

// Writes every kRows row into a real workspace database, so both SQL conditions run against the
// same rows the record form saw.
class QualifiedRuleSql : public ::testing::Test {
protected:
  void SetUp() override {
    state_ = testing_support::make_test_state(dir_.path());
    testing_support::activate_workspace(*state_, "UX1");
    auto db = open_active_workspace_db(state_->storage);
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(db).value();
    // Expression fields are empty and last_synced_at is fixed, since only the qualification
    // columns matter here.
    auto insert = db_.prepare(
        "INSERT INTO alphas (alpha_id, expression, expression_hash, is_sharpe, sharpe, is_fitness, "
        "fitness, is_turnover, turnover, is_checks_json, last_synced_at) "
        "VALUES (?1, '', '', ?2, ?3, ?4, ?5, ?6, ?7, ?8, '2026-01-01T00:00:00Z')");
    ASSERT_TRUE(insert.ok());
    for (const auto& r : kRows) {
      // Resetting before each row lets one prepared statement insert the whole table.
      insert->reset();
      insert->bind_text(1, r.id)
          .bind_opt_double(2, r.is_sharpe)
          .bind_opt_double(3, r.sharpe)
          .bind_opt_double(4, r.is_fitness)
          .bind_opt_double(5, r.fitness)
          .bind_opt_double(6, r.is_turnover)
          .bind_opt_double(7, r.turnover)
          .bind_opt_text(8, r.is_checks_json ? std::optional<std::string>(r.is_checks_json) : std::nullopt);
      ASSERT_TRUE(insert->run().ok()) << r.id;
    }
  }

  // The bound form needs its thresholds bound to ?1, ?2 and so on, in the order of
  // kQualifiedAlphaConditionParams. The literal form carries them inline, so nothing is bound.
  std::set<std::string> qualified(const std::string& condition, bool bind_thresholds) {
    auto stmt = db_.prepare("SELECT alpha_id FROM alphas WHERE " + condition);
    EXPECT_TRUE(stmt.ok()) << (stmt.ok() ? "" : stmt.error().message());
    if (!stmt.ok()) return {};
    if (bind_thresholds) {
      for (std::size_t i = 0; i < kQualifiedAlphaConditionParams.size(); ++i)
        stmt->bind_double(static_cast<int>(i + 1), kQualifiedAlphaConditionParams[i]);
    }
    std::set<std::string> ids;
    while (true) {
      auto row = stmt->step();
      EXPECT_TRUE(row.ok());
      // step yields false after the last row. An error also ends the loop, after it has been
      // recorded.
      if (!row.ok() || !*row) break;
      ids.insert(stmt->text(0));
    }
    return ids;
  }

  testing_support::TempFolder dir_;
  std::shared_ptr<AppState> state_;
  DbConnection db_;
};

TEST_F(QualifiedRuleSql, BoundAndLiteralFormsSelectTheSameRows) {
  std::set<std::string> expected;
  for (const auto& r : kRows)
    if (r.sql_form) expected.insert(r.id);
  // Both SQL strings must select exactly the rows marked sql_form.
  EXPECT_EQ(qualified(qualified_alpha_condition_bound_sql(), true), expected);
  EXPECT_EQ(qualified(qualified_alpha_condition_sql(), false), expected);
}

}  // namespace
}  // namespace zyq::alphas
