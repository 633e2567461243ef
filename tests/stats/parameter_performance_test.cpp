// The parameter-performance table: the step and data set read from the tag, the grouping
// of the stored settings, the qualified counts and the order of the rows.

#include <vector>

#include "app_service/stats/stats_dashboard.h"
#include "json/record.h"
#include "stats/stats_fixture.h"

namespace zyq::stats {
namespace {

// One stored tag, or NULL when `tag` is empty, together with the stage label and data set id that
// the table's only row must show for it.
struct TagCase {
  std::optional<std::string> tag;
  const char* stage;
  const char* dataset;
};

// The cases expect a step suffix in either order, "_step1" or "_1step", in any letter case. The
// data set is the text before the first underscore even when the suffix does not match, as in
// "pv1_xstep1", and it is empty for "_step3". A tag with no underscore, or no tag at all, gives
// OTHER and UNSET.
TEST_F(StatsWorkspace, TagGivesStageAndDataSet) {
  const TagCase cases[] = {
      {"fundamental6_usa_1step", "STEP1", "fundamental6"},
      {"pv1_step1", "STEP1", "pv1"},
      {"Analyst4_STEP2", "STEP2", "Analyst4"},
      {"news12_usa_2step", "STEP2", "news12"},
      {"pv1_usa_3step", "STEP3", "pv1"},
      {"_step3", "STEP3", ""},
      {"nounderscore", "OTHER", "UNSET"},
      {std::nullopt, "OTHER", "UNSET"},
      {"xstep1", "OTHER", "UNSET"},
      {"pv1_xstep1", "OTHER", "pv1"},
      // The underscore of the patterns is literal, not "any character".
      {"pv1-step1", "OTHER", "UNSET"},
      {"pv1_step12", "OTHER", "pv1"},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty table, so the single returned row comes from this tag alone.
    clear_alphas();
    insert(AlphaRow{.id = "a", .tag = c.tag});
    auto rows = load_parameter_performance(db_);
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    // `value_or("NULL")` labels a failure for the case with no tag.
    ASSERT_EQ(rows->size(), 1u) << c.tag.value_or("NULL");
    EXPECT_EQ(rows->at(0).stage_label, c.stage) << c.tag.value_or("NULL");
    EXPECT_EQ(rows->at(0).dataset_id, c.dataset) << c.tag.value_or("NULL");
  }
}

// Rows are keyed by stage, data set, region, delay, universe and neutralization. Region, universe
// and neutralization fold to upper case, so "usa"/"USA" and the two SUBINDUSTRY spellings merge.
// The stages then come in the order STEP1, STEP2, OTHER.
TEST_F(StatsWorkspace, GroupsSettingsAndRanksBestFirstWithinEachStage) {
  // Shared across every call of `group`, so each inserted id is unique.
  int n = 0;
  // `qualified` of `total` alphas with one combination of settings.
  auto group = [&](const char* tag, const char* region, std::optional<std::int64_t> delay,
                   int qualified, int total) {
    for (int i = 0; i < total; ++i) {
      AlphaRow r = good_alpha("a" + std::to_string(n++));
      // An in-sample Sharpe of 0.5 is below the qualifying threshold, so only the first
      // `qualified` rows of a group qualify.
      if (i >= qualified) r.is_sharpe = 0.5;
      r.tag = tag;
      r.region = region;
      r.delay = delay;
      r.universe = "top3000";
      // Every group holds both spellings, and each expected row still shows one SUBINDUSTRY value.
      r.neutralization = i % 2 ? "Subindustry" : "SUBINDUSTRY";
      // Submitted alphas count like any other.
      if (i == 0) r.date_submitted = "2026-05-01T10:00:00-04:00";
      insert(r);
    }
  };
  // "other" has no step suffix, so it lands in OTHER/UNSET, which is listed last.
  group("other", "USA", 1, 2, 2);
  group("pv1_step2", "USA", 1, 1, 1);
  group("pv1_step1", "CHN", 1, 0, 3);
  group("pv1_step1", "EUR", 1, 4, 4);
  // 3 of 25 plus 2 of 25 gives 5 of 50, the top STEP1 row by qualified count.
  group("pv1_step1", "usa", 1, 3, 25);  // with the next: USA 5 of 50
  group("pv1_step1", "USA", 1, 2, 25);
  group("pv1_step1", "JPN", std::nullopt, 4, 8);
  group("pv1_step1", "JPN", 0, 0, 2);  // groups with the missing delay: JPN 4 of 10
  // ASI 0 of 10 and CHN 0 of 3 tie on count and rate, so the larger total puts ASI first. EUR 4 of
  // 4 beats JPN 4 of 10 on rate.
  group("pv1_step1", "ASI", 1, 0, 10);
  // A second data set in STEP1 with 1 of 3 sorts among pv1's rows by the same keys.
  group("fundamental6_1step", "USA", 1, 1, 3);

  auto rows = load_parameter_performance(db_);
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  struct Expected {
    const char* stage;
    const char* dataset;
    const char* region;
    std::uint64_t delay, total, qualified;
  };
  // Within a stage: qualified count, then rate, then total.
  const std::vector<Expected> expected = {
      {"STEP1", "pv1", "USA", 1, 50, 5}, {"STEP1", "pv1", "EUR", 1, 4, 4},
      {"STEP1", "pv1", "JPN", 0, 10, 4}, {"STEP1", "fundamental6", "USA", 1, 3, 1},
      {"STEP1", "pv1", "ASI", 1, 10, 0}, {"STEP1", "pv1", "CHN", 1, 3, 0},
      {"STEP2", "pv1", "USA", 1, 1, 1},  {"OTHER", "UNSET", "USA", 1, 2, 2},
  };
  // On a size mismatch, the whole list is printed as JSON.
  ASSERT_EQ(rows->size(), expected.size()) << json::to_json_text(*rows);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& r = rows->at(i);
    const auto& e = expected[i];
    SCOPED_TRACE(json::to_json_text(r));
    EXPECT_EQ(r.stage_label, e.stage);
    EXPECT_EQ(r.dataset_id, e.dataset);
    EXPECT_EQ(r.region, e.region);
    EXPECT_EQ(r.delay, e.delay);
    EXPECT_EQ(r.universe, "TOP3000");
    EXPECT_EQ(r.neutralization, "SUBINDUSTRY");
    EXPECT_EQ(r.total_count, e.total);
    EXPECT_EQ(r.qualified_count, e.qualified);
    // Exact equality holds because the expected rate is the same plain division of the two counts.
    EXPECT_EQ(r.qualified_rate, static_cast<double>(e.qualified) / static_cast<double>(e.total));
  }
  // A full-precision fraction, not a rounded percentage.
  EXPECT_EQ(rows->at(3).qualified_rate, 1.0 / 3.0);
  // Pins the JSON key names and their order, and shows the rate printed as a 16-digit fraction.
  EXPECT_EQ(
      json::to_json_text(rows->at(3)),
      R"({"stageLabel":"STEP1","datasetId":"fundamental6","region":"USA","delay":1,)"
      R"("universe":"TOP3000","neutralization":"SUBINDUSTRY","totalCount":3,"qualifiedCount":1,)"
      R"("qualifiedRate":0.3333333333333333})");
}

// Rows are first counted per stored tag and settings: tags and spellings that name the same
// stage, data set and settings still end in one row, and a stored failing check still
// makes its alpha unqualified.
TEST_F(StatsWorkspace, StoredSpellingsOfOneGroupShareItsRow) {
  // All four tags read as STEP1 of pv1. The "usa" and "eur" inside a tag do not set the region,
  // which stays UNSET. The third row's failing LOW_SHARPE check leaves 3 of 4 qualified.
  const struct {
    const char* tag;
    const char* neutralization;
    const char* checks;
  } rows[] = {
      {"pv1_step1", "MARKET", nullptr},
      {"pv1_usa_1step", "market", nullptr},
      {"pv1_STEP1", "Market", R"([{"name":"LOW_SHARPE","result":"FAIL"}])"},
      {"pv1_eur_1STEP", "MARKET", nullptr},
  };
  int n = 0;
  for (const auto& row : rows) {
    AlphaRow r = good_alpha("s" + std::to_string(n++));
    r.tag = row.tag;
    r.neutralization = row.neutralization;
    // Rows without `checks` keep good_alpha's passing and pending checks.
    if (row.checks) r.is_checks_json = row.checks;
    insert(r);
  }
  auto result = load_parameter_performance(db_);
  ASSERT_TRUE(result.ok()) << result.error().message();
  ASSERT_EQ(result->size(), 1u) << json::to_json_text(*result);
  // The NULL delay shows as 0, and the NULL region and universe as UNSET.
  EXPECT_EQ(json::to_json_text(result->at(0)),
            R"({"stageLabel":"STEP1","datasetId":"pv1","region":"UNSET","delay":0,)"
            R"("universe":"UNSET","neutralization":"MARKET","totalCount":4,"qualifiedCount":3,)"
            R"("qualifiedRate":0.75})");
}

// Feeds the row mapper a hand-written eight-column row in the order stage, data set, region,
// delay, universe, neutralization, total, qualified.
TEST_F(StatsWorkspace, ParameterRowMappingClampsAndRefusesWrongTypes) {
  // Prepares the statement, steps once and maps the current row. ZYQ_TRY returns the first error
  // instead.
  auto map = [&](const char* sql) -> Result<ParameterPerformanceRow> {
    ZYQ_TRY(auto stmt, db_.prepare(sql));
    ZYQ_TRY(bool has_row, stmt.step());
    EXPECT_TRUE(has_row);
    return map_parameter_performance_row(stmt);
  };
  // A delay of -1 clamps to 0, and a total of 0 gives a rate of 0.0 rather than a division by
  // zero.
  auto zero_total = map("SELECT 'STEP1', 'pv1', 'USA', -1, 'TOP3000', 'MARKET', 0, 0");
  ASSERT_TRUE(zero_total.ok()) << zero_total.error().message();
  EXPECT_EQ(zero_total->delay, 0u);
  EXPECT_EQ(zero_total->qualified_rate, 0.0);
  // 3 of 12 gives 0.25.
  auto quarter = map("SELECT 'STEP1', 'pv1', 'USA', 1, 'TOP3000', 'MARKET', 12, 3");
  ASSERT_TRUE(quarter.ok());
  EXPECT_EQ(quarter->qualified_rate, 0.25);
  // A NULL data set is refused rather than turned into text.
  EXPECT_FALSE(map("SELECT 'STEP1', NULL, 'USA', 1, 'TOP3000', 'MARKET', 12, 3").ok());
  // The text '1' in the delay column is refused: no type coercion takes place.
  EXPECT_FALSE(map("SELECT 'STEP1', 'pv1', 'USA', '1', 'TOP3000', 'MARKET', 12, 3").ok());
  // A real 12.5 in the total column is refused as well.
  EXPECT_FALSE(map("SELECT 'STEP1', 'pv1', 'USA', 1, 'TOP3000', 'MARKET', 12.5, 3").ok());
  // No alphas were inserted in this test, so loading succeeds with an empty list.
  EXPECT_TRUE(load_parameter_performance(db_).ok());
  EXPECT_TRUE(load_parameter_performance(db_)->empty());
}

}  // namespace
}  // namespace zyq::stats
