// The alpha row: colour rule as a table, the column mapping and what an upsert keeps.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <map>

#include "app_service/alphas/alpha_color.h"
#include "app_service/alphas/alpha_row_upsert.h"
#include "base/expression_hash.h"
#include "signin_sync/workspace_fixture.h"

namespace zyq::alphas {
namespace {

// Builds a check in which either the name or the result may be absent.
AlphaCheckDto check(std::optional<std::string> name, std::optional<std::string> result) {
  AlphaCheckDto c;
  c.name = std::move(name);
  c.result = std::move(result);
  return c;
}

// Builds a performance block from sharpe, fitness, turnover and optional checks; other fields keep
// their defaults.
AlphaPerformanceDto block(std::optional<double> sharpe, std::optional<double> fitness,
                          std::optional<double> turnover, std::vector<AlphaCheckDto> checks = {}) {
  AlphaPerformanceDto p;
  p.sharpe = sharpe;
  p.fitness = fitness;
  p.turnover = turnover;
  p.checks = std::move(checks);
  return p;
}

// One row of the colour rule: the in-sample and train blocks given, the expected colour, and
// whether the alpha counts as qualified.
struct ColorCase {
  const char* what;
  std::optional<AlphaPerformanceDto> is;
  std::optional<AlphaPerformanceDto> train;
  std::string color;
  bool qualified;
};

TEST(AlphaColor, RuleTable) {
  // Only the in-sample block counts; a train block alone gives RED. Sharpe 2.25 with fitness 2.0
  // is PURPLE, 1.75 with 1.5 BLUE, 1.25 with 1.0 GREEN and 1.0 with 0.8 YELLOW. Sharpe 3.0 with
  // fitness 1.2 falls to GREEN, so both must meet a tier. Turnover must be present, at least 0.01
  // and not exactly 1, and a value above 1 reads as percent. Failing checks match in any case,
  // except self correlation; an unnamed failing check still blocks. Only GREEN and above are
  // qualified.
  const std::vector<ColorCase> cases = {
      {"no blocks at all", std::nullopt, std::nullopt, "RED", false},
      {"train only", std::nullopt, block(3.0, 3.0, 0.1), "RED", false},
      {"purple", block(2.25, 2.0, 0.1), std::nullopt, "PURPLE", true},
      {"blue", block(1.75, 1.5, 0.1), std::nullopt, "BLUE", true},
      {"high sharpe, fitness of green", block(3.0, 1.2, 0.1), std::nullopt, "GREEN", true},
      {"green at the thresholds", block(1.25, 1.0, 0.01), std::nullopt, "GREEN", true},
      {"yellow", block(1.0, 0.8, 0.1), std::nullopt, "YELLOW", false},
      {"below yellow", block(0.99, 0.8, 0.1), std::nullopt, "RED", false},
      {"turnover exactly 1 is 100 percent", block(3.0, 3.0, 1.0), std::nullopt, "RED", false},
      {"turnover 0.7 is 70 percent", block(3.0, 3.0, 0.7), std::nullopt, "PURPLE", true},
      {"turnover 1.5 is 1.5 percent", block(3.0, 3.0, 1.5), std::nullopt, "PURPLE", true},
      {"turnover 0.0099 is below 1 percent", block(3.0, 3.0, 0.0099), std::nullopt, "RED", false},
      {"missing turnover", block(3.0, 3.0, std::nullopt), std::nullopt, "RED", false},
      {"failing check in lower case", block(3.0, 1.2, 0.1, {check("LOW_SHARPE", "fail")}), std::nullopt,
       "RED", false},
      {"failing self correlation in lower case",
       block(3.0, 1.2, 0.1, {check("self_correlation", "fail")}), std::nullopt, "GREEN", true},
      {"failing check without a name", block(3.0, 1.2, 0.1, {check(std::nullopt, "FAIL")}),
       std::nullopt, "RED", false},
      {"check without a result", block(3.0, 1.2, 0.1, {check("LOW_SHARPE", std::nullopt)}),
       std::nullopt, "GREEN", true},
      {"NaN sharpe", block(std::nan(""), 3.0, 0.1), std::nullopt, "RED", false},
  };
  for (const auto& c : cases) {
    AlphaItemDto a;
    a.id = "A1";
    a.is = c.is;
    a.train = c.train;
    a.color = "GREEN";  // BRAIN's own colour never counts
    EXPECT_EQ(alpha_color_from_checks(a), c.color) << c.what;
    EXPECT_EQ(is_qualified_alpha(a), c.qualified) << c.what;
  }
}

// A test state in a fresh folder with the UX1 workspace active, so upserts have a database to
// write to.
class AlphaUpsert : public ::testing::Test {
protected:
  void SetUp() override {
    state_ = testing_support::make_test_state(dir_.path());
    testing_support::activate_workspace(*state_, "UX1");
  }

  // One row as a map of column name to its SQL value as text ("NULL" for NULL).
  std::map<std::string, std::string> row(const std::string& id) {
    auto db = open_active_workspace_db(state_->storage);
    EXPECT_TRUE(db.ok());
    auto stmt = db->prepare("SELECT * FROM alphas WHERE alpha_id = ?1");
    EXPECT_TRUE(stmt.ok());
    stmt->bind_text(1, id);
    std::map<std::string, std::string> out;
    // A missing row or a failed step yields an empty map, so each later lookup reads an empty
    // string.
    auto has = stmt->step();
    if (!has.ok() || !*has) return out;
    sqlite3_stmt* h = stmt->handle();
    for (int i = 0; i < sqlite3_column_count(h); ++i) {
      out[sqlite3_column_name(h, i)] = stmt->is_null(i) ? "NULL" : stmt->text(i);
    }
    return out;
  }

  testing_support::TempFolder dir_;
  std::shared_ptr<AppState> state_;
};

// A regular alpha with two tags, an in-sample block with counts and a passing check, and an
// out-of-sample block. Sharpe 3.0, fitness 1.2 and turnover 0.1 make it GREEN.
AlphaItemDto sample_alpha() {
  AlphaItemDto a;
  a.id = "AX1";
  a.type = "REGULAR";
  a.settings.region = "USA";
  a.settings.delay = 1;
  // The expression keeps its spaces. The stored hash equals expression_hash of the form without
  // spaces, as checked below.
  a.regular = AlphaRegularDto{"rank( close )", std::nullopt, 2};
  a.date_created = "2025-01-02T03:04:05-05:00";
  a.tags = {"a", "b"};
  a.is = block(3.0, 1.2, 0.1, {check("LOW_SHARPE", "PASS")});
  a.is->long_count = 10;
  a.is->short_count = 12;
  a.os = block(0.5, 0.4, 0.2);
  return a;
}

TEST_F(AlphaUpsert, MapsTheRecordIntoItsColumns) {
  ASSERT_TRUE(upsert_alpha(*state_, sample_alpha()).ok());
  auto r = row("AX1");
  EXPECT_EQ(r["alpha_type"], "REGULAR");
  EXPECT_EQ(r["region"], "USA");
  EXPECT_EQ(r["delay"], "1");
  EXPECT_EQ(r["expression"], "rank( close )");
  EXPECT_EQ(r["expression_hash"], expression_hash("rank(close)"));
  EXPECT_EQ(r["color"], "GREEN");
  // tag holds the first tag, and tags_json holds the whole list.
  EXPECT_EQ(r["tag"], "a");
  EXPECT_EQ(r["tags_json"], R"(["a","b"])");
  EXPECT_EQ(r["sharpe"], "3.0");  // main metrics from the in-sample block
  EXPECT_EQ(r["long_count"], "10");
  EXPECT_EQ(r["os_sharpe"], "0.5");
  EXPECT_EQ(r["is_short_count"], "12");
  // The upsert leaves self_correlation NULL.
  EXPECT_EQ(r["self_correlation"], "NULL");
  EXPECT_EQ(r["is_checks_json"],
            R"([{"name":"LOW_SHARPE","result":"PASS","limit":null,"value":null,"date":null,"message":null,"competitions":null}])");
  // Only the start of settings_json is checked; its keys are written even when their values are
  // null.
  EXPECT_EQ(r["settings_json"].rfind(R"({"instrumentType":null,"region":"USA",)", 0), 0u) << r["settings_json"];
  EXPECT_EQ(r["submission_override"], "0");
  EXPECT_NE(r["last_synced_at"], "NULL");
}

// Without an in-sample block, the main metrics come from train and the is_ columns stay NULL. The
// checks column holds JSON null and the colour is RED. No tags gives a NULL tag and an empty JSON
// list; no expression gives empty text hashed as the empty string.
TEST_F(AlphaUpsert, WithoutInSampleBlockOrTagsOrExpression) {
  AlphaItemDto a;
  a.id = "AX2";
  a.train = block(1.5, 1.1, 0.3);
  ASSERT_TRUE(upsert_alpha(*state_, a).ok());
  auto r = row("AX2");
  EXPECT_EQ(r["sharpe"], "1.5");
  EXPECT_EQ(r["is_sharpe"], "NULL");
  EXPECT_EQ(r["is_checks_json"], "null");
  EXPECT_EQ(r["color"], "RED");
  EXPECT_EQ(r["tag"], "NULL");
  EXPECT_EQ(r["tags_json"], "[]");
  EXPECT_EQ(r["expression"], "");
  EXPECT_EQ(r["expression_hash"], expression_hash(""));
}

// A rewrite clears the stored self correlation and drops out-of-sample metrics that are no longer
// sent. It keeps submission_override and its reason, and the failing HIGH_TURNOVER check turns the
// colour RED.
TEST_F(AlphaUpsert, RewriteClearsSelfCorrelationAndKeepsTheLocalVerdict) {
  ASSERT_TRUE(upsert_alpha(*state_, sample_alpha()).ok());
  {
    auto db = open_active_workspace_db(state_->storage);
    // Sets local-only values directly in the database, to see which of them survive the rewrite.
    ASSERT_TRUE(db->exec("UPDATE alphas SET self_correlation = 0.42, submission_override = 1, "
                         "submission_override_reason = 'kept' WHERE alpha_id = 'AX1'")
                    .ok());
  }
  AlphaItemDto changed = sample_alpha();
  changed.os.reset();
  changed.is->checks = {check("HIGH_TURNOVER", "FAIL")};
  ASSERT_TRUE(upsert_alpha(*state_, changed).ok());
  auto r = row("AX1");
  EXPECT_EQ(r["self_correlation"], "NULL");
  EXPECT_EQ(r["submission_override"], "1");
  EXPECT_EQ(r["submission_override_reason"], "kept");
  EXPECT_EQ(r["os_sharpe"], "NULL");
  EXPECT_EQ(r["color"], "RED");
}

// The statistics read the stored flag, not the list: each rewrite of a synchronisation,
// a detail refresh or a run's result must leave it matching the checks just written.
TEST_F(AlphaUpsert, EachRewriteLeavesTheBlockingCheckFlagOfItsChecks) {
  struct Write {
    std::vector<AlphaCheckDto> checks;
    bool has_in_sample;
    const char* flag;
  };
  // Failures of HIGH_TURNOVER or CONCENTRATED_WEIGHT set the flag, a failing SELF_CORRELATION does
  // not, and no in-sample block clears it. Each write replaces the same AX1 row, so a flag left
  // over from the previous write would show.
  const Write writes[] = {
      {{check("LOW_SHARPE", "PASS"), check("HIGH_TURNOVER", "FAIL")}, true, "1"},
      {{check("LOW_SHARPE", "PASS"), check("SELF_CORRELATION", "FAIL")}, true, "0"},
      {{check("CONCENTRATED_WEIGHT", "FAIL")}, true, "1"},
      {{}, false, "0"},
  };
  for (const auto& w : writes) {
    AlphaItemDto a = sample_alpha();
    if (w.has_in_sample) {
      a.is->checks = w.checks;
    } else {
      a.is.reset();
    }
    ASSERT_TRUE(upsert_alpha(*state_, a).ok());
    EXPECT_EQ(row("AX1")["has_blocking_check"], w.flag) << row("AX1")["is_checks_json"];
  }
}

TEST_F(AlphaUpsert, BatchWritesAllOrNothing) {
  auto db = open_active_workspace_db(state_->storage);
  ASSERT_TRUE(db.ok());
  AlphaItemDto good = sample_alpha();
  AlphaItemDto second = sample_alpha();
  second.id = "AX3";
  // Two distinct ids written in one call.
  ASSERT_TRUE(upsert_alpha_batch(*db, {&good, &second}).ok());
  EXPECT_EQ(*db->query_int64("SELECT COUNT(1) FROM alphas"), 2);

  // A row that the table refuses (a trigger stands in for any failing write) rolls the
  // whole batch back.
  ASSERT_TRUE(db->exec("CREATE TRIGGER refuse BEFORE INSERT ON alphas WHEN NEW.alpha_id = 'BAD' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                  .ok());
  AlphaItemDto fresh = sample_alpha();
  fresh.id = "AX4";
  AlphaItemDto bad = sample_alpha();
  bad.id = "BAD";
  // AX4 comes before BAD in the batch, yet the count stays 2, so AX4 was rolled back too.
  // autocommit being true shows no transaction is left open.
  auto st = upsert_alpha_batch(*db, {&fresh, &bad});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(*db->query_int64("SELECT COUNT(1) FROM alphas"), 2);
  EXPECT_TRUE(db->autocommit());
}

TEST_F(AlphaUpsert, RefusedWithoutAnActiveWorkspace) {
  testing_support::TempFolder other;
  auto fresh = testing_support::make_test_state(other.path());
  // With no activated workspace, the upsert gets the same refusal as the exit and sync tests.
  auto st = upsert_alpha(*fresh, sample_alpha());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "当前 Brain 账号工作区未初始化，请先完成 Brain 登录");
}

}  // namespace
}  // namespace zyq::alphas
