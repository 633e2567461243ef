/*
 * Tests building step-2 and step-3 expression pools from seed alphas stored in the workspace
 * database. Each test inserts seeds with add, builds a pool through the step's builder, and checks
 * the entries, the scope key, the stored expression rows and the progress phases sent to the sink.
 * A pool is reused while the seed set is unchanged and replaced when the set changes. Failures
 * report the phases reached so far and write no rows.
 */
#include <gtest/gtest.h>

#include "app_service/step2/expression_pool.h"
#include "app_service/step3/expression_pool.h"
#include "requests.h"
#include "workspace_fixture.h"

namespace zyq {
namespace {

using testing_support::GenerationWorkspace;

// The usual front-end scope, with max_run 10.
template <class R>
R seed_request(const char* strategy) {
  return testing_support::scoped_request<R>(strategy, 10);
}

class SeedPool : public GenerationWorkspace {
protected:
  // Each seed is a USA, TOP3000, delay 1, EQUITY, unsubmitted alpha with hash 'h'. The values are
  // pasted into the SQL text, so they must not contain quotes.
  void add(const std::string& id, const std::string& tag, const std::string& expr, int decay,
           const std::string& date) {
    exec("INSERT INTO alphas (alpha_id, tag, region, universe, delay, instrument_type, status, sharpe, fitness, "
         "long_count, short_count, expression, expression_hash, decay, date_created, last_synced_at) VALUES ('" +
         id + "', '" + tag + "', 'USA', 'TOP3000', 1, 'EQUITY', 'UNSUBMITTED', 1.5, 1.0, 150, 150, '" + expr +
         "', 'h', " + std::to_string(decay) + ", '" + date + "', 'x')");
  }
  // Passed to the step-2 builder so its progress reaches events under the step-2 event name.
  PoolProgressSink sink{&events, "step2:prepare-progress"};
};

// One seed times 15 wrappers gives entries numbered 1 to 15 with the seed's decay 4; expression
// ids are the scope key plus ":000001". selectedExpressionCount is 10, the request's max_run.
TEST_F(SeedPool, GenerateThenReuseThenReplaceOnNewSeeds) {
  add("a1", "analyst4_USA_step1", "rank(close)", 4, "2024-01-01");
  const auto request = seed_request<Step2FlowRequest>("step2_default");

  auto first = build_step2_expression_pool(storage(), request, &sink);
  ASSERT_TRUE(first.ok()) << first.error().full();
  EXPECT_FALSE(first->reused);
  EXPECT_EQ(first->total_seed_count, 1u);
  EXPECT_EQ(first->total_expression_count, 15u);
  ASSERT_EQ(first->entries.size(), 15u);
  EXPECT_EQ(first->entries[0], (PoolEntry{"group_neutralize(rank(close),densify(country))", 1, 4}));
  EXPECT_EQ(first->entries[14].sequence_no, 15u);
  const std::string key = first->run_scope.scope_key;
  EXPECT_TRUE(key.starts_with("step2:analyst4:USA:TOP3000:1:EQUITY:0.75:0.5:100:100:none:none:seed"));
  // The key is the filter prefix plus 20 more characters, the first four of which are "seed".
  EXPECT_EQ(key.size(), std::string("step2:analyst4:USA:TOP3000:1:EQUITY:0.75:0.5:100:100:none:none:").size() + 20);
  EXPECT_EQ(first->run_scope.dataset_id, "analyst4");
  EXPECT_FALSE(first->simulation_settings.decay.has_value());
  EXPECT_EQ(phases(), (std::vector<std::string>{"正在筛选 step1 种子", "正在生成表达式", "正在写入表达式池"}));
  EXPECT_EQ(progress[2]["selectedExpressionCount"], 10);
  EXPECT_EQ(progress[2]["totalSeedCount"], 1);
  EXPECT_EQ(progress[1]["detail"], "已筛出 1 个 step1 种子，正在生成二阶段表达式");
  EXPECT_EQ(count("SELECT COUNT(1) FROM expressions WHERE scope_hash = '" + key + "' AND dataset_id = 'analyst4' "
                  "AND strategy_id = 'step2_default' AND expression_id = '" + key + ":000001'"),
            1);

  progress.clear();
  // The strategy id is not part of the scope key, so another id still reuses the same pool.
  auto other_strategy = request;
  other_strategy.strategy_id = "whatever";
  auto again = build_step2_expression_pool(storage(), other_strategy, &sink);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->reused);
  EXPECT_EQ(again->entries, first->entries);
  EXPECT_EQ(phases(), (std::vector<std::string>{"正在筛选 step1 种子", "已复用本地表达式池"}));
  EXPECT_EQ(progress[1]["reusedExpressionPool"], true);
  EXPECT_EQ(progress[1]["detail"], "已找到 1 个 step1 种子，直接复用 step2 表达式池");

  // This tag form is also selected as a step-1 seed, so the pool grows to 30 under a new key.
  add("a2", "analyst4_usa_1step", "rank(open)", 4, "2024-02-01");
  auto grown = build_step2_expression_pool(storage(), request, &sink);
  ASSERT_TRUE(grown.ok());
  EXPECT_FALSE(grown->reused);
  EXPECT_EQ(grown->total_expression_count, 30u);
  EXPECT_NE(grown->run_scope.scope_key, key);
  // The older seed set's pool is gone; only the new one remains.
  EXPECT_EQ(count("SELECT COUNT(1) FROM expressions WHERE scope_hash = '" + key + "'"), 0);
  EXPECT_EQ(count("SELECT COUNT(1) FROM expressions"), 30);
}

// With no seeds the build fails after one phase. An unknown strategy, where case matters, fails
// after two phases and writes no rows. A null sink builds normally and emits nothing.
TEST_F(SeedPool, FailuresAndTheirProgress) {
  const auto request = seed_request<Step2FlowRequest>("step2_default");
  auto none = build_step2_expression_pool(storage(), request, &sink);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "当前筛选条件下未找到可用于 step2 的 step1 alpha 表达式");
  EXPECT_EQ(phases().size(), 1u);

  add("a1", "analyst4_USA_step1", "rank(close)", 4, "2024-01-01");
  progress.clear();
  auto unknown = build_step2_expression_pool(storage(), seed_request<Step2FlowRequest>("Step2_default"), &sink);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "未知的 step2 生成策略: Step2_default");
  EXPECT_EQ(phases(), (std::vector<std::string>{"正在筛选 step1 种子", "正在生成表达式"}));
  EXPECT_EQ(count("SELECT COUNT(1) FROM expressions"), 0);

  // Without a sink nothing is emitted.
  progress.clear();
  EXPECT_TRUE(build_step2_expression_pool(storage(), request, nullptr).ok());
  EXPECT_TRUE(progress.empty());
}

// The same fixture, with the step-3 event name and a sink of its own.
class Step3Pool : public SeedPool {
protected:
  std::string_view progress_event() const override { return "step3:prepare-progress"; }
  PoolProgressSink sink3{&events, "step3:prepare-progress"};
};

// Two step-2 seeds with one expression and decays 4 and 6 give 66 entries. The scope key carries
// step 3's own thresholds (1:0.75). A seed whose expression is blank succeeds with zero
// expressions and writes nothing.
TEST_F(Step3Pool, BuildsFromStep2AlphasAndBlankSeedsLeaveNoPool) {
  add("b1", "analyst4_USA_step2", "rank(close)", 4, "2024-01-01");
  add("b2", "analyst4_USA_step2", "rank(close)", 6, "2024-01-02");
  auto pool = build_step3_expression_pool(storage(), seed_request<Step3FlowRequest>("step3_default"), &sink3);
  ASSERT_TRUE(pool.ok()) << pool.error().full();
  ASSERT_EQ(pool->entries.size(), 66u);
  // Seeds come newest first (b2, decay 6), and each expression keeps that arrival order.
  EXPECT_EQ(pool->entries[0].expression, "trade_when(group_rank(ts_std_dev(returns, 60), sector) > 0.7, rank(close), -1)");
  EXPECT_EQ(pool->entries[0].decay, 6);
  EXPECT_EQ(pool->entries[1].decay, 4);
  EXPECT_TRUE(pool->run_scope.scope_key.starts_with("step3:analyst4:USA:TOP3000:1:EQUITY:1:0.75:100:100:none:none:seed"));
  EXPECT_EQ(phases(), (std::vector<std::string>{"正在筛选 step2 种子", "正在生成表达式", "正在写入表达式池"}));
  EXPECT_EQ(progress[2]["detail"], "已生成 66 条三阶段表达式，正在写入本地表达式池");

  exec("DELETE FROM alphas; DELETE FROM expressions;");
  add("b3", "analyst4_USA_step2", "   ", 4, "2024-01-01");
  auto blank = build_step3_expression_pool(storage(), seed_request<Step3FlowRequest>("step3_default"), &sink3);
  ASSERT_TRUE(blank.ok()) << blank.error().full();
  EXPECT_EQ(blank->total_expression_count, 0u);
  EXPECT_FALSE(blank->reused);
  EXPECT_EQ(count("SELECT COUNT(1) FROM expressions"), 0);
}

}  // namespace
}  // namespace zyq

namespace zyq {
namespace {

// All eight keys are always written in a fixed order, with each absent value written as null.
TEST(PoolProgress, AbsentValuesAreWrittenAsNullInOrder) {
  EXPECT_EQ(write_pool_progress_payload({"p", "d"}),
            R"({"phase":"p","detail":"d","current":null,"total":null,"totalSeedCount":null,)"
            R"("totalExpressionCount":null,"selectedExpressionCount":null,"reusedExpressionPool":null})");
  EXPECT_EQ(write_pool_progress_payload({"p", std::nullopt, 1, 2, 3, 4, 5, false}),
            R"({"phase":"p","detail":null,"current":1,"total":2,"totalSeedCount":3,)"
            R"("totalExpressionCount":4,"selectedExpressionCount":5,"reusedExpressionPool":false})");
}

}  // namespace
}  // namespace zyq
