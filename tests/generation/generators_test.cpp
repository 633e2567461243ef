/*
 * Tests the three expression generators and the helpers that turn their output into pool rows.
 * Step 1 builds expressions from data fields and is checked against a golden fixture and a table
 * of per-field counts. Steps 2 and 3 wrap each seed alpha's expression in a fixed list of
 * templates, and the tests pin the output order and how decays of seeds that share an expression
 * are kept. The second half checks that sort_unique_texts orders and deduplicates exactly as
 * std::set does, and that hash_pool_entries and PoolRows give the same hashes as expression_hash,
 * numbered from 1. The helpers generate1 and generate_seeds record a test failure whenever a
 * generator returns an error.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>

#include "app_service/step1/step1_generator.h"
#include "app_service/step2/step2_generator.h"
#include "app_service/step3/step3_generator.h"

namespace zyq {
namespace {

// Fixtures are JSON arrays of strings under ZYQ_FIXTURES_DIR/generation; an absent or unreadable
// file makes the parse throw, which fails the test.
std::vector<std::string> read_fixture(const std::string& name) {
  std::ifstream in(std::string(ZYQ_FIXTURES_DIR) + "/generation/" + name);
  return nlohmann::json::parse(in).get<std::vector<std::string>>();
}

// Uses the default step-1 config unless a test passes its own, as DecayPairsOnlyWhenAsked does.
GenerationOutput generate1(std::vector<Step1Field> fields, Step1GeneratorConfig config = default_step1_generator_config()) {
  auto out = step1_default.generate({std::move(fields), std::move(config)});
  EXPECT_TRUE(out.ok());
  return std::move(out).value();
}

// One MATRIX field named close yields 220 expressions, compared whole and in order with the golden
// fixture, so any change to a template shows up as a fixture mismatch.
TEST(Step1Generator, OneMatrixFieldGivesTheGoldenTexts) {
  const auto out = generate1({{"close", "MATRIX"}});
  const auto golden = read_fixture("step1_close_expressions.json");
  ASSERT_EQ(golden.size(), 220u);
  EXPECT_EQ(std::vector<std::string>(out.expressions.begin(), out.expressions.end()), golden);
  EXPECT_EQ(out.strategy_id, "step1_default");
  EXPECT_EQ(out.expression_count, 220u);
  EXPECT_EQ(out.matrix_field_count, 1u);
  EXPECT_FALSE(out.expression_decays.has_value());
  // The multi-line template sorts first (it starts with a line break); zscore sorts last.
  EXPECT_TRUE(out.expressions.front().starts_with("\n    my_group = market;\n"));
  // The expected length is 309 − 5 plus the length of the wrapped input: the template's length
  // with 5 characters replaced by the 41 characters of winsorize(ts_backfill(close, 120), std=4),
  // so 345.
  EXPECT_EQ(out.expressions.front().size(), 309u - 5 + std::string("winsorize(ts_backfill(close, 120), std=4)").size());
  EXPECT_EQ(out.expressions.back(), "zscore(winsorize(ts_backfill(close, 120), std=4))");
}

// One parameter row: the field list, the expected expression count, and the matrix, vector and
// total field counts.
struct FieldCountCase {
  const char* name;
  std::vector<Step1Field> fields;
  std::size_t expressions;
  std::uint64_t matrix, vector, total;
};

class Step1FieldCounts : public testing::TestWithParam<FieldCountCase> {};

TEST_P(Step1FieldCounts, Yield) {
  const auto& c = GetParam();
  const auto out = generate1(c.fields);
  EXPECT_EQ(out.expressions.size(), c.expressions);
  EXPECT_EQ(out.expression_count, c.expressions);
  EXPECT_EQ(out.matrix_field_count, c.matrix);
  EXPECT_EQ(out.vector_field_count, c.vector);
  EXPECT_EQ(out.total_field_count, c.total);
  // Every case must come out sorted, including the empty ones.
  EXPECT_TRUE(std::is_sorted(out.expressions.begin(), out.expressions.end()));
}

// Worked counts: rank_eps gives 219 and anl4_totassets_mean gives 211, because templates are
// dropped by conditions on the input text. A VECTOR field gives 440, twice 220, since it becomes
// two inputs. GROUP and UNIVERSE fields count toward the total but yield nothing. " close\t"
// matches close after trimming, so there are 220 expressions while both fields still count as
// matrix. A blank id yields nothing. "matrix" in lower case is not counted as MATRIX. close, open
// and v give 220 + 220 + 440 = 880.
INSTANTIATE_TEST_SUITE_P(
    Rules, Step1FieldCounts,
    testing::Values(
        FieldCountCase{"rank_in_id", {{"rank_eps", "MATRIX"}}, 219, 1, 0, 1},
        FieldCountCase{"totassets_mean", {{"anl4_totassets_mean", "MATRIX"}}, 211, 1, 0, 1},
        FieldCountCase{"vector_two_inputs", {{"nws_sent", "VECTOR"}}, 440, 0, 1, 1},
        FieldCountCase{"other_types_only", {{"sector", "GROUP"}, {"top", "UNIVERSE"}}, 0, 0, 0, 2},
        FieldCountCase{"same_field_twice", {{"close", "MATRIX"}, {" close\t", "MATRIX"}}, 220, 2, 0, 2},
        FieldCountCase{"blank_id", {{" \u3000", "MATRIX"}}, 0, 1, 0, 1},
        FieldCountCase{"type_case_sensitive", {{"close", "matrix"}}, 0, 0, 0, 1},
        FieldCountCase{"two_fields", {{"close", "MATRIX"}, {"open", "MATRIX"}, {"v", "VECTOR"}}, 880, 2, 1, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// For rank_eps, a bare rank() of the input is left out while the divide by rank(returns) stays.
// For anl4_totassets_mean, the plain 22-day ts_mean is left out while its sum with ts_std_dev
// stays.
TEST(Step1Generator, ConditionsLookAtTheInputText) {
  const auto ranked = generate1({{"rank_eps", "MATRIX"}}).expressions;
  const std::string x = "winsorize(ts_backfill(rank_eps, 120), std=4)";
  const std::set<std::string> set(ranked.begin(), ranked.end());
  EXPECT_FALSE(set.contains("rank(" + x + ")"));
  EXPECT_TRUE(set.contains("divide(rank(" + x + "), rank(returns))"));

  const auto mean = generate1({{"anl4_totassets_mean", "MATRIX"}}).expressions;
  const std::string y = "winsorize(ts_backfill(anl4_totassets_mean, 120), std=4)";
  const std::set<std::string> mean_set(mean.begin(), mean.end());
  EXPECT_FALSE(mean_set.contains("ts_mean(" + y + ", 22)"));
  EXPECT_TRUE(mean_set.contains("ts_mean(" + y + ", 22) + ts_std_dev(" + y + ", 22)"));
}

// Asking for "vector" turns VECTOR field a into vec_avg(a) and vec_sum(a) and skips MATRIX field
// b. Asking for "group" yields nothing from a VECTOR field.
TEST(Step1Generator, VectorInputsAndVariants) {
  const auto inputs = collect_step1_field_inputs(std::vector<Step1Field>{{"a", "VECTOR"}, {"b", "MATRIX"}}, "vector");
  EXPECT_EQ(inputs, (std::vector<std::string>{"vec_avg(a)", "vec_sum(a)"}));
  EXPECT_TRUE(collect_step1_field_inputs(std::vector<Step1Field>{{"a", "VECTOR"}}, "group").empty());

  static constexpr std::array<std::string_view, 3> kValues{"2", "3", "4"};
  // Five windows times three k values gives 15 variants, with the window in the outer loop: index
  // 0 is window 5 with k=2, index 2 is window 5 with k=4, and index 14 is window 240 with k=4.
  const auto moment = format_step1_param_variants("ts_moment", "x", "k", kValues);
  ASSERT_EQ(moment.size(), 15u);
  EXPECT_EQ(moment[0], "ts_moment(x, 5, k=2)");
  EXPECT_EQ(moment[2], "ts_moment(x, 5, k=4)");
  EXPECT_EQ(moment[14], "ts_moment(x, 240, k=4)");
  // Nine windows without extra parameters; the sixth, index 5, is 122.
  const auto windows = format_step1_window_variants("ts_rank", "x");
  ASSERT_EQ(windows.size(), 9u);
  EXPECT_EQ(windows[5], "ts_rank(x, 122)");
}

// Decay pairs appear only when include_decay_output is set; each pair repeats the expression at
// the same index and carries the configured decay, 7.
TEST(Step1Generator, DecayPairsOnlyWhenAsked) {
  auto config = default_step1_generator_config();
  config.include_decay_output = true;
  config.decay = 7;
  const auto out = generate1({{"close", "MATRIX"}}, config);
  ASSERT_TRUE(out.expression_decays.has_value());
  ASSERT_EQ(out.expression_decays->size(), 220u);
  for (std::size_t i = 0; i < 220; ++i) {
    EXPECT_EQ((*out.expression_decays)[i].first, out.expressions[i]);
    EXPECT_EQ((*out.expression_decays)[i].second, 7);
  }
}

// An empty field list is rejected with an error instead of returning empty output.
TEST(Step1Generator, NoFieldsIsAnError) {
  auto out = step1_default_generate({});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "step1 生成器至少需要一个数据字段");
}

// ---- Step 2 ---------------------------------------------------------------------------

SeedGenerationOutput generate_seeds(const SeedExpressionStrategy& s, std::vector<SeedAlpha> seeds) {
  auto out = s.generate({std::move(seeds)});
  EXPECT_TRUE(out.ok());
  return std::move(out).value();
}

// The fifteen wrappers are three operators times five groupings, stored in the order market,
// sector, industry, subindustry, country.
TEST(Step2Generator, FifteenWrappersInOrder) {
  const std::vector<std::string> expected{
      "group_neutralize(EXPR,densify(market))", "group_neutralize(EXPR,densify(sector))",
      "group_neutralize(EXPR,densify(industry))", "group_neutralize(EXPR,densify(subindustry))",
      "group_neutralize(EXPR,densify(country))", "group_rank(EXPR,densify(market))",
      "group_rank(EXPR,densify(sector))", "group_rank(EXPR,densify(industry))",
      "group_rank(EXPR,densify(subindustry))", "group_rank(EXPR,densify(country))",
      "group_zscore(EXPR,densify(market))", "group_zscore(EXPR,densify(sector))",
      "group_zscore(EXPR,densify(industry))", "group_zscore(EXPR,densify(subindustry))",
      "group_zscore(EXPR,densify(country))"};
  EXPECT_EQ(std::vector<std::string>(kStep2Wrappers.begin(), kStep2Wrappers.end()), expected);
  EXPECT_EQ(step2_default.id(), "step2_default");
}

// The output instead sorts the groupings by text within each operator (country first), so entry
// o*5+g pairs operator o with the g-th grouping in alphabetical order; every entry keeps the
// seed's decay, 4.
TEST(Step2Generator, OneSeedSortsByGroupingWithinEachOperator) {
  const auto out = generate_seeds(step2_default, {{"a1", "rank(close)", std::nullopt, 4}});
  EXPECT_EQ(out.strategy_id, "step2_default");
  ASSERT_EQ(out.expression_decays.size(), 15u);
  const std::vector<std::string> groups{"country", "industry", "market", "sector", "subindustry"};
  const std::vector<std::string> ops{"group_neutralize", "group_rank", "group_zscore"};
  for (std::size_t o = 0; o < 3; ++o)
    for (std::size_t g = 0; g < 5; ++g) {
      const auto& [expr, decay] = out.expression_decays[o * 5 + g];
      EXPECT_EQ(expr, ops[o] + "(rank(close),densify(" + groups[g] + "))");
      EXPECT_EQ(decay, 4);
    }
}

// Two seeds with the same expression but decays 6 and 4 give 30 entries: the same text appears
// twice in a row, with decays ascending 4 then 6. Equal expression and decay merge down to 15. A
// blank seed still yields 15 here. No seeds is an error.
TEST(Step2Generator, SharedExpressionsKeepDistinctDecaysAscending) {
  const auto two = generate_seeds(step2_default, {{"a", "rank(close)", std::nullopt, 6}, {"b", "rank(close)", "t", 4}});
  ASSERT_EQ(two.expression_decays.size(), 30u);
  EXPECT_EQ(two.expression_decays[0].second, 4);
  EXPECT_EQ(two.expression_decays[1].second, 6);
  EXPECT_EQ(two.expression_decays[0].first, two.expression_decays[1].first);
  const auto same = generate_seeds(step2_default, {{"a", "x", std::nullopt, 4}, {"b", "x", std::nullopt, 4}});
  EXPECT_EQ(same.expression_decays.size(), 15u);
  const auto blank = generate_seeds(step2_default, {{"a", "  ", std::nullopt, 4}});
  EXPECT_EQ(blank.expression_decays.size(), 15u);
  auto none = step2_default.generate({});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "step2 生成器至少需要一条 step1 alpha 输入");
}

// ---- Step 3 ---------------------------------------------------------------------------

TEST(Step3Generator, ThirtyThreeTemplates) {
  // Each template has an EXPR slot; all 33 texts are distinct, and the first, second, fourth and
  // last are pinned.
  const auto t = step3_wrappers();
  EXPECT_EQ(t.front(), "trade_when(ts_arg_max(volume, 5) == 0, EXPR, abs(returns) > 0.1)");
  EXPECT_EQ(t[1], "trade_when(ts_arg_max(volume, 5) == 0, EXPR, -1)");
  EXPECT_EQ(t[3], "trade_when(ts_corr(close, volume, 252) <= 0, EXPR, abs(returns) > 0.1)");
  EXPECT_EQ(t.back(),
            "trade_when(ts_regression(returns, ts_step(5), 5, lag = 0, rettype = 2) > 0, EXPR, "
            "days_from_last_change(ern3_pre_reptime) > 20)");
  EXPECT_EQ(std::set<std::string>(t.begin(), t.end()).size(), 33u);
  EXPECT_EQ(step3_default.id(), "step3_default");
}

// The first output entry is not the first template, because the output is sorted. Two seeds with
// the same text and decay are not merged (66 entries, unlike step 2). Their decays keep arrival
// order, 6 then 4, not ascending.
TEST(Step3Generator, OneSeedFirstEntryAndArrivalOrderOfDecays) {
  const auto one = generate_seeds(step3_default, {{"a", "rank(close)", std::nullopt, 4}});
  ASSERT_EQ(one.expression_decays.size(), 33u);
  EXPECT_EQ(one.expression_decays[0].first,
            "trade_when(group_rank(ts_std_dev(returns, 60), sector) > 0.7, rank(close), -1)");
  EXPECT_EQ(one.strategy_id, "step3_default");

  const auto dup = generate_seeds(step3_default, {{"a", "x", std::nullopt, 4}, {"b", "x", std::nullopt, 4}});
  EXPECT_EQ(dup.expression_decays.size(), 66u);
  const auto order = generate_seeds(step3_default, {{"a", "x", std::nullopt, 6}, {"b", "x", std::nullopt, 4}});
  EXPECT_EQ(order.expression_decays[0].second, 6);
  EXPECT_EQ(order.expression_decays[1].second, 4);
}

// Unlike step 2, a blank seed is skipped: a blank seed plus x gives 33 entries, blank seeds alone
// give an empty but successful result, and no input at all is an error.
TEST(Step3Generator, BlankSeedsAreSkipped) {
  const auto mixed = generate_seeds(step3_default, {{"a", " \t", std::nullopt, 4}, {"b", "x", std::nullopt, 5}});
  EXPECT_EQ(mixed.expression_decays.size(), 33u);
  const auto only_blank = generate_seeds(step3_default, {{"a", "   ", std::nullopt, 4}});
  EXPECT_TRUE(only_blank.expression_decays.empty());
  auto none = step3_default.generate({});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "step3 生成器至少需要一条 step2 alpha 输入");
}

}  // namespace
}  // namespace zyq

#include "app_service/generation/expression_pool.h"
#include "app_service/generation/text_sort.h"
#include "base/expression_hash.h"

namespace zyq {
namespace {

// The output must equal std::set order, that is plain byte order with duplicates removed. For
// example, "" comes first, "\xC3\xA9" and "a\xFF" sort after the ASCII texts that share their
// prefix, and "ts_x(f1!, 1)" < "ts_x(f1, 1)" < "ts_x(f10, 1)" because '!' < ',' < '0'.
TEST(TextSort, MatchesAnOrderedSet) {
  std::vector<std::string> texts{"b", "", "ab", "a", "abc", "ab", "\xC3\xA9", "a\xFF", "a ", "ab", "", "ts_x(f1, 1)",
                                 "ts_x(f10, 1)", "ts_x(f1!, 1)"};
  for (int i = 0; i < 200; ++i) texts.push_back("group_rank(x" + std::to_string(i % 37) + ")");
  const std::set<std::string> expected(texts.begin(), texts.end());
  std::vector<std::string_view> views(texts.begin(), texts.end());
  sort_unique_texts(views);
  EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), std::vector<std::string>(expected.begin(), expected.end()));
}

// 70000 texts with ids below 9000 and zero to two trailing NUL characters, enough to take the
// ranged sort-and-merge path the test name refers to. The NULs must compare as ordinary bytes.
TEST(TextSort, LargeListsSortedInRangesAndMerged) {
  std::vector<std::string> texts;
  std::uint32_t x = 12345;
  for (int i = 0; i < 70000; ++i) {
    // A fixed linear congruential step, so the list is the same on every run.
    x = x * 1103515245u + 12345u;
    const std::string id = std::to_string(x % 9000);
    texts.push_back((x & 1 ? "ts_rank(winsorize(ts_backfill(f" : "group_rank(f") + id + ", 120)" +
                    std::string(x % 3, '\0'));
  }
  const std::set<std::string> expected(texts.begin(), texts.end());
  std::vector<std::string_view> views(texts.begin(), texts.end());
  sort_unique_texts(views);
  EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), std::vector<std::string>(expected.begin(), expected.end()));
}

// Hashes must match expression_hash for empty text, whitespace, non-ASCII and invalid UTF-8 alike,
// and sequence numbers must pass through unchanged. Row 0 is pinned to a known value so a change
// in the hash shows up.
TEST(PoolHashes, SameAsTheExpressionHash) {
  const std::vector<PoolEntry> entries{{"rank(close)", 1, 5}, {"\n    a = b;\n    ", 2, 5}, {"rank(clos\xC3\xA9)", 3, 5},
                                       {"x\u3000y", 4, 5}, {"", 5, 5},
                                       {"ts_rank(winsorize(ts_backfill(close, 120), std=4), 22)", 6, 5},
                                       {"abcdefgh\x01ijklmno\tpqrstuvw  xyz\r\n", 7, 5},
                                       {"abcdefghij\xC2\xA0klmnop", 8, 5}, {"abcdefgh\xFFxyz", 9, 5}};
  const auto rows = hash_pool_entries(entries);
  ASSERT_EQ(rows.size(), entries.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].expression_hash, expression_hash(entries[i].expression)) << i;
    EXPECT_EQ(rows[i].sequence_no, entries[i].sequence_no);
  }
  EXPECT_EQ(rows[0].expression_hash, "1888d68ad1ce5f78");

  // 40000 entries, sampled every 997th, plus the last sequence number, check the batch against the
  // single-text hash at size.
  std::vector<PoolEntry> many;
  for (int i = 0; i < 40000; ++i) many.push_back({"rank(f" + std::to_string(i) + ", 5)", std::uint64_t(i + 1), 5});
  const auto many_rows = hash_pool_entries(many);
  ASSERT_EQ(many_rows.size(), many.size());
  for (std::size_t i = 0; i < many.size(); i += 997) {
    EXPECT_EQ(many_rows[i].expression, many[i].expression);
    EXPECT_EQ(many_rows[i].expression_hash, expression_hash(many[i].expression));
  }
  EXPECT_EQ(many_rows.back().sequence_no, 40000u);
}

TEST(PoolRows, GeneratedTextsNumberedAndHashedInOrder) {
  // close gives 220 and v gives 440, so there are 660 rows, numbered from 1 in generated order
  // with decay 6 on each.
  auto pool = PoolRows::number_and_hash(generate1({{"close", "MATRIX"}, {"v", "VECTOR"}}).expressions, 6);
  // The checks below run on the moved-to object, so the rows must still read correctly after a
  // move.
  const PoolRows moved = std::move(pool);  // the rows view buffers that the move hands over
  ASSERT_EQ(moved.size(), 660u);
  EXPECT_TRUE(moved[0].expression.starts_with("\n    my_group = market;\n"));
  EXPECT_EQ(moved[0].expression_hash, expression_hash(moved[0].expression));
  for (std::size_t i = 0; i < moved.size(); ++i) {
    EXPECT_EQ(moved[i].expression_hash, expression_hash(moved[i].expression)) << i;
    EXPECT_EQ(moved[i].sequence_no, i + 1);
    EXPECT_EQ(moved[i].decay, 6);
  }
}

// from_stored keeps each stored expression, hash and sequence number as given, and replaces the
// stored decay 3 with the decay passed in, 9.
TEST(PoolRows, StoredRowsKeepTheirTextsAndTakeTheDecay) {
  // Stored hashes may be any text: none is cut to the generated hash's length.
  const std::vector<PoolExpression> stored{{"rank(close)", "h7", 1, 3},
                                           {"", "", 2, 3},
                                           {std::string(40, 'x'), std::string(40, 'f'), 5, 3}};
  const PoolRows pool = PoolRows::from_stored(stored, 9);
  ASSERT_EQ(pool.size(), stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(pool[i].expression, stored[i].expression) << i;
    EXPECT_EQ(pool[i].expression_hash, stored[i].expression_hash) << i;
    EXPECT_EQ(pool[i].sequence_no, stored[i].sequence_no);
    EXPECT_EQ(pool[i].decay, 9);
  }
}

}  // namespace
}  // namespace zyq
