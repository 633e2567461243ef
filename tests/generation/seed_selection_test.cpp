/*
 * Checks how seed alphas for steps 2 and 3 are picked from the workspace database, and how that
 * choice becomes SQL text, a fingerprint, scope keys and tag lists. Each SeedSelection test starts
 * from emptied generation tables and loads seed_alphas.sql. It then reads through
 * select_seed_alphas on a fresh connection and reduces the result to ordered ids, so every
 * comparison also checks the order. The plain TEST cases call the pure helpers directly and need
 * no database rows.
 */
#include <gtest/gtest.h>

#include "app_service/generation/seed_selection.h"
#include "requests.h"
#include "workspace_fixture.h"

namespace zyq {
namespace {

using testing_support::GenerationWorkspace;

// Each call returns a fresh copy, so a test that edits its request cannot affect later calls to
// this helper.
Step2FlowRequest step2_request() {
  return testing_support::scoped_request<Step2FlowRequest>("step2_default", 100);
}

// Keeps only alpha_id in the order returned, so one equality checks both which rows were chosen
// and how they were sorted.
std::vector<std::string> ids(const std::vector<SeedAlpha>& seeds) {
  std::vector<std::string> out;
  for (const auto& s : seeds) out.push_back(s.alpha_id);
  return out;
}

class SeedSelection : public GenerationWorkspace {
protected:
  void SetUp() override {
    GenerationWorkspace::SetUp();
    load_sql_fixture("seed_alphas.sql");
  }
  // Opens a new connection per call, so rows written earlier by exec are visible.
  std::vector<std::string> select(const Step2FlowRequest& r) {
    auto db = open();
    auto seeds = select_seed_alphas(db, SeedStep::Step2, r);
    // The failure is recorded without stopping the test, and an empty list is returned, so the
    // caller's comparison still runs and shows the mismatch.
    EXPECT_TRUE(seeds.ok()) << (seeds.ok() ? "" : seeds.error().full());
    return seeds.ok() ? ids(*seeds) : std::vector<std::string>{};
  }
};

TEST_F(SeedSelection, DefaultFilterOverTheLibrary) {
  // Newest first, equal dates by descending id, undated last.
  const std::vector<std::string> expected{"seed_pos", "seed_in_sample", "seed_negative", "seed_undated"};
  EXPECT_EQ(select(step2_request()), expected);

  // A second query checks that the first row's expression, decay and tag come back as stored, not
  // just its id.
  auto db = open();
  auto seeds = select_seed_alphas(db, SeedStep::Step2, step2_request());
  ASSERT_TRUE(seeds.ok());
  EXPECT_EQ((*seeds)[0].expression, "rank(close)");
  EXPECT_EQ((*seeds)[0].decay, 4);
  EXPECT_EQ((*seeds)[0].tag, "analyst4_USA_step1");
}

// Selection takes tags, region, universe, delay and instrument type from the effective filter
// rather than from seed_query, so these edits leave the ids unchanged.
TEST_F(SeedSelection, ReplacedKeysOfTheSeedQueryChangeNothing) {
  auto r = step2_request();
  r.seed_query.tags = {"other"};
  r.seed_query.region = "EUR";
  r.seed_query.universe = "TOP500";
  r.seed_query.delay = 0;
  r.seed_query.instrument_type = "CRYPTO";
  EXPECT_EQ(select(r), select(step2_request()));
}

TEST_F(SeedSelection, ThresholdsAndDateWindow) {
  auto r = step2_request();
  // Date bounds are trimmed before use. This padded value acts as an inclusive lower bound and
  // keeps only the two newest rows, while the undated row drops out because the empty string is
  // below any date.
  r.seed_query.date_created_gte = " 2024-02-15 ";
  EXPECT_EQ(select(r), (std::vector<std::string>{"seed_pos", "seed_in_sample"}));
  r.seed_query.date_created_gte = "  ";  // blank: no bound
  // With only the exclusive upper bound set, the undated row now passes, because COALESCE turns it
  // into the empty string, which sorts below the bound.
  r.seed_query.date_created_lt = "2024-03-01";
  EXPECT_EQ(select(r), (std::vector<std::string>{"seed_negative", "seed_undated"}));

  auto strict = step2_request();
  // Raising both score thresholds leaves only seed_undated. Raising the minimum long count to 151
  // then removes that row as well.
  strict.seed_query.sharpe_threshold = 1.5;
  strict.seed_query.fitness_threshold = 1.0;
  EXPECT_EQ(select(strict), (std::vector<std::string>{"seed_undated"}));
  strict.seed_query.min_long_count = 151;
  EXPECT_TRUE(select(strict).empty());
}

// A step-3 selection goes through the same reader with the step-3 filter, whose tags come from
// seed_tags for Step3.
TEST_F(SeedSelection, Step3UsesTheStep2Tags) {
  Step3FlowRequest r;
  // The base fields are assigned positionally: strategy id, a blank dataset id, region, delay,
  // universe, instrument type, neutralization, max run, then the default step-3 seed query.
  static_cast<SeedFlowRequest<Step3SeedQuery>&>(r) = {"step3_default", " ", "USA", 1, "TOP3000", "EQUITY", "X", 5,
                                                      default_step3_seed_query()};
  auto db = open();
  auto seeds = select_seed_alphas(db, SeedStep::Step3, r);
  ASSERT_TRUE(seeds.ok());
  EXPECT_EQ(ids(*seeds), (std::vector<std::string>{"no_step2_tag"}));
}

TEST_F(SeedSelection, NonAsciiRegionMatchesTheDatabaseUpper) {
  // SQLite's UPPER leaves "é" alone; the bound value must do the same.
  exec("INSERT INTO alphas (alpha_id, tag, region, universe, delay, instrument_type, status, sharpe, fitness, "
       "long_count, short_count, expression, expression_hash, decay, date_created, last_synced_at) VALUES "
       "('accent', 'analyst4_usé_1step', 'usé', 'TOP3000', 1, 'EQUITY', 'UNSUBMITTED', 1, 1, 150, 150, 'x', 'h', 4, "
       "'2024-01-01', 'x')");
  auto r = step2_request();
  // The bound region must upper-case only ASCII letters, so "usé" becomes "USé", which is what
  // SQLite's UPPER gives for the inserted row.
  r.region = "usé";
  EXPECT_EQ(select(r), (std::vector<std::string>{"accent"}));
  // The first tag keeps the region as given; the second upper-cases only its ASCII letters.
  EXPECT_EQ(seed_tags(SeedStep::Step2, "", "usé"), (std::vector<std::string>{"analyst4_usé_1step", "analyst4_USé_step1"}));
}

// An unreadable row fails the whole selection instead of being skipped. Index 2 is decay's place
// in the SELECT list (alpha_id, expression, decay, tag).
TEST_F(SeedSelection, UnreadableRowIsAnError) {
  exec("UPDATE alphas SET decay = 'four' WHERE alpha_id = 'seed_negative'");
  auto db = open();
  auto seeds = select_seed_alphas(db, SeedStep::Step2, step2_request());
  ASSERT_FALSE(seeds.ok());
  EXPECT_NE(seeds.error().message().find("Invalid column type Text at index: 2"), std::string::npos)
      << seeds.error().message();
  // 4294967296 is 2^32. Rejecting it shows that decay must fit a 32-bit integer when read.
  exec("UPDATE alphas SET decay = 4294967296 WHERE alpha_id = 'seed_negative'");
  auto db2 = open();
  EXPECT_FALSE(select_seed_alphas(db2, SeedStep::Step2, step2_request()).ok());
}

// The SQL is compared character for character, including the leading newline and indentation, so
// reformatting the statement breaks this test. The two IN placeholders take the two tags that
// seed_tags yields.
TEST(SeedStatement, TextAndOptionalDateConditions) {
  auto filter = effective_seed_filter(SeedStep::Step2, step2_request());
  const std::string sql = seed_statement_sql(filter);
  EXPECT_TRUE(sql.starts_with("\n            SELECT alpha_id, expression, decay, tag\n            FROM alphas\n"
                              "            WHERE tag IN (?, ?) AND UPPER(COALESCE(region, '')) = ? AND "));
  EXPECT_TRUE(sql.ends_with("decay IS NOT NULL\n            ORDER BY COALESCE(date_created, '') DESC, alpha_id DESC\n"
                            "            "));
  // A non-empty lower bound appends a >= clause after the decay check. An empty upper bound
  // appends no < clause, so an empty date means no bound.
  filter.date_created_gte = "2024-01-01";
  filter.date_created_lt = "";
  const std::string dated = seed_statement_sql(filter);
  EXPECT_NE(dated.find("decay IS NOT NULL AND COALESCE(date_created, '') >= ?\n"), std::string::npos);
  EXPECT_EQ(dated.find("date_created, '') < ?"), std::string::npos);
}

// These golden values pin the fingerprint. It changes with element order, expression and decay but
// ignores the tag, and an empty list still yields a seed-prefixed value.
TEST(SeedFingerprint, GoldenOrderSensitiveTagBlind) {
  const std::vector<SeedAlpha> seeds{{"a1", "rank(close)", "t1", 4}, {"a2", "ts_mean(open, 5)", std::nullopt, -3}};
  EXPECT_EQ(seed_fingerprint(seeds), "seed6fe1ccc3c6a38715");
  EXPECT_EQ(seed_fingerprint({}), "seedbd60acb658c79e45");
  auto retagged = seeds;
  retagged[0].tag = "other";
  EXPECT_EQ(seed_fingerprint(retagged), seed_fingerprint(seeds));
  const std::vector<SeedAlpha> swapped{seeds[1], seeds[0]};
  EXPECT_NE(seed_fingerprint(swapped), seed_fingerprint(seeds));
  auto redecayed = seeds;
  redecayed[1].decay = 3;
  EXPECT_NE(seed_fingerprint(redecayed), seed_fingerprint(seeds));
}

TEST(SeedScopeKeys, FieldsAndForms) {
  auto r = step2_request();
  const auto filter = effective_seed_filter(SeedStep::Step2, r);
  // The key fields in order are: step, dataset, region, universe, delay, instrument type, sharpe
  // and fitness thresholds, minimum long and short counts, then the lower and upper date bounds,
  // each written "none" when absent. A fingerprint, when given, is appended as one more field.
  EXPECT_EQ(step2_scope_key(r, filter, std::nullopt), "step2:analyst4:USA:TOP3000:1:EQUITY:0.75:0.5:100:100:none:none");
  EXPECT_EQ(step2_scope_key(r, filter, "seed0123456789abcdef"),
            "step2:analyst4:USA:TOP3000:1:EQUITY:0.75:0.5:100:100:none:none:seed0123456789abcdef");

  Step3FlowRequest r3;
  static_cast<SeedFlowRequest<Step3SeedQuery>&>(r3) = {"s", " ds1 ", " usa", 0, "TOP1", "EQUITY", "N", 1,
                                                       default_step3_seed_query()};
  // The step-3 key trims the dataset id but keeps the padded region and the blank-but-present
  // lower date exactly as given. It also keeps a negative minimum short count.
  r3.seed_query.date_created_gte = "  ";
  r3.seed_query.min_short_count = -3;
  const auto f3 = effective_seed_filter(SeedStep::Step3, r3);
  EXPECT_EQ(step3_scope_key(r3, f3, std::nullopt), "step3:ds1: usa:TOP1:0:EQUITY:1:0.75:100:-3:  :none");

  // Thresholds are printed as the shortest decimal that reads back to the same double, never in
  // exponent form. So 0.1 + 0.2 keeps all 17 significant digits, and 1e21 and 1e-7 are spelled out
  // in full.
  struct Row { double v; const char* text; };
  for (const auto& [v, text] : {Row{1.0, "1"}, Row{0.75, "0.75"}, Row{-0.5, "-0.5"}, Row{0.1 + 0.2, "0.30000000000000004"},
                                Row{1e21, "1000000000000000000000"}, Row{1e-7, "0.0000001"}})
    EXPECT_EQ(format_threshold(v), text);
}

// Each step yields two tags. The first is built from the dataset (analyst4 when empty, otherwise
// trimmed), the lower-case region and a step suffix; the second uses the upper-case region with
// the suffix reversed. Step 2 gives _1step and _step1; step 3 gives _2step and _step2.
TEST(SeedTags, LowerAndUpperRegion) {
  EXPECT_EQ(seed_tags(SeedStep::Step2, "", "usa"), (std::vector<std::string>{"analyst4_usa_1step", "analyst4_USA_step1"}));
  EXPECT_EQ(seed_tags(SeedStep::Step3, " pv1 ", "Chn"), (std::vector<std::string>{"pv1_chn_2step", "pv1_CHN_step2"}));
}

}  // namespace
}  // namespace zyq
