/*
 * Exercises the expression-pool store against an activated workspace database. Before each test
 * the fixture activates the "pools" workspace. Store calls go through the shared state's storage,
 * and the checks read the expressions table back over a separate connection as one "|"-joined line
 * per row. Covered are padded ids, whole-scope replacement that rolls back on failure, deletion of
 * stale seed pools by literal scope prefix, concurrent writers on shared connections, refusal
 * without an active workspace, and two SQL text helpers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "storage/db/connection_pool.h"
#include "storage/db/expression_pool_store.h"
#include "workspace_fixture.h"

namespace zyq {
namespace {

using namespace testing_support;

// Builds one entry per sequence number n, with expression tag+n, hash "h"+n, n itself, and 4 in
// the last field, which lands in the decay column; pool_of({9}) gives e9, h9, 9, 4.
std::vector<PoolExpression> pool_of(std::initializer_list<std::uint64_t> sequence_numbers,
                                    const std::string& tag = "e") {
  std::vector<PoolExpression> entries;
  for (auto n : sequence_numbers) {
    entries.push_back({tag + std::to_string(n), "h" + std::to_string(n), n, 4});
  }
  return entries;
}

class PoolStorage : public WorkspaceTest {
protected:
  void SetUp() override { activate_ok("pools"); }

  // `where` is spliced into the SQL as plain text, and the default "1" selects every row. Ordering
  // by the padded expression_id puts s:000002 before s:000009.
  std::vector<std::string> rows(const std::string& where = "1") {
    auto db = open_workspace();
    return query_rows(db, "SELECT expression_id, scope_hash, strategy_id, dataset_id, expression, "
                          "expression_hash, sequence_no, decay FROM expressions WHERE " +
                              where + " ORDER BY expression_id");
  }
};

TEST(PoolExpressionId, PadsToAtLeastSixDigits) {
  // Numbers shorter than six digits are zero-padded after "scope:", while longer ones keep all
  // their digits, so 1234567 stays seven digits long.
  EXPECT_EQ(pool_expression_id("s", 7), "s:000007");
  EXPECT_EQ(pool_expression_id("s", 0), "s:000000");
  EXPECT_EQ(pool_expression_id("s", 1234567), "s:1234567");
}

TEST_F(PoolStorage, StoreCountAndReplace) {
  // The count result is used as a truth value: false while the scope has no rows, true once any
  // are stored.
  EXPECT_FALSE(*count_pool_expressions(state->storage, "s"));
  ASSERT_TRUE(replace_pool_expressions(state->storage, "s", "st", "ds", pool_of({1, 2, 3, 9})).ok());
  EXPECT_TRUE(*count_pool_expressions(state->storage, "s"));
  EXPECT_EQ(rows(), (std::vector<std::string>{"s:000001|s|st|ds|e1|h1|1|4", "s:000002|s|st|ds|e2|h2|2|4",
                                              "s:000003|s|st|ds|e3|h3|3|4", "s:000009|s|st|ds|e9|h9|9|4"}));
  {
    auto db = open_workspace();
    // Every row written by one store shares a single created_at, stored as UTC text ending in "Z".
    EXPECT_EQ(query_text(db, "SELECT COUNT(DISTINCT created_at) FROM expressions"), "1");
    EXPECT_TRUE(query_text(db, "SELECT created_at FROM expressions").ends_with("Z"));
  }
  // A new pool replaces every earlier row of the scope, unused numbers included.
  ASSERT_TRUE(replace_pool_expressions(state->storage, "s", "st", "ds", pool_of({1}, "n")).ok());
  EXPECT_EQ(rows(), (std::vector<std::string>{"s:000001|s|st|ds|n1|h1|1|4"}));
  // An empty list deletes the pool.
  ASSERT_TRUE(replace_pool_expressions(state->storage, "s", "st", "ds", {}).ok());
  EXPECT_FALSE(*count_pool_expressions(state->storage, "s"));
}

TEST_F(PoolStorage, FailedStoreKeepsThePreviousPool) {
  ASSERT_TRUE(replace_pool_expressions(state->storage, "s", "st", "ds", pool_of({1, 2})).ok());
  // Both entries have sequence number 5, so both get id s:000005. The second insert breaks the
  // UNIQUE constraint and the whole replacement has to roll back.
  auto st = replace_pool_expressions(state->storage, "s", "st", "ds", pool_of({5, 5}, "dup"));
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("UNIQUE"), std::string::npos) << st.error().full();
  // The two rows of the first pool are still there, so the delete of the old rows was undone along
  // with the failed inserts.
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_EQ(rows()[0], "s:000001|s|st|ds|e1|h1|1|4");
  // The connection went back without a transaction left open.
  auto db = open_workspace();
  EXPECT_TRUE(db.autocommit());
}

TEST_F(PoolStorage, StaleSeedPoolsOfTheSameScopeAreDeleted) {
  const std::string current = "step2:P:seed00000000000000aa";
  for (const auto& [scope, strategy, dataset] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"step2:P", "st", "ds"},
           {"step2:P:seed00000000000000bb", "st", "ds"},
           {current, "st", "ds"},
           {"step2:Q:seed00000000000000aa", "st", "ds"},
           {"step2:P:seed00000000000000cc", "other", "ds"},
           {"step2:P:seed00000000000000dd", "st", "other"},
           // Would match if "_" in the prefix were a wildcard.
           {"stepX_P:seed00000000000000ee", "st", "ds"},
       }) {
    ASSERT_TRUE(replace_pool_expressions(state->storage, scope, strategy, dataset, pool_of({1})).ok());
  }
  ASSERT_TRUE(replace_pool_expressions(state->storage, "step_x:seed00000000000000ff", "st", "ds",
                                       pool_of({1}))
                  .ok());
  // Only scopes with strategy "st" and dataset "ds" that equal the prefix or begin with it are
  // deleted, and `current` is kept. That removes "step2:P" and the bb seed, giving 2. The cc and
  // dd seeds differ in strategy or dataset, and the Q scope has a different prefix.
  auto deleted = delete_stale_pools(state->storage, "st", "ds", "step2:P", current);
  ASSERT_TRUE(deleted.ok()) << deleted.error().full();
  EXPECT_EQ(*deleted, 2);
  auto db = open_workspace();
  EXPECT_EQ(query_rows(db, "SELECT scope_hash FROM expressions ORDER BY scope_hash"),
            (std::vector<std::string>{"step2:P:seed00000000000000aa", "step2:P:seed00000000000000cc",
                                      "step2:P:seed00000000000000dd", "step2:Q:seed00000000000000aa",
                                      "stepX_P:seed00000000000000ee", "step_x:seed00000000000000ff"}));
  // A prefix holding LIKE wildcards matches only itself.
  ASSERT_TRUE(delete_stale_pools(state->storage, "st", "ds", "step%", "none").ok());
  // "step%" is taken literally, so no scope matches and all six rows remain.
  EXPECT_EQ(query_text(db, "SELECT COUNT(1) FROM expressions"), "6");
  // With "_" treated as a literal, "step_x" matches only the ff scope, which was stored under that
  // exact prefix.
  EXPECT_EQ(*delete_stale_pools(state->storage, "st", "ds", "step_x", "none"), 1);
}

// Tasks store pools at once through the shared connections: each gets a connection
// of its own and the writers wait for each other under the busy time-out.
TEST_F(PoolStorage, ConcurrentStoresThroughSharedConnections) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 10;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Each thread replaces its own scope ten times and counts it after every store. Any failed call
  // or empty count adds to failures.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const std::string scope = "scope" + std::to_string(t);
        auto st = replace_pool_expressions(state->storage, scope, "st", "ds",
                                           pool_of({1, 2, 3}, std::to_string(r)));
        auto counted = count_pool_expressions(state->storage, scope);
        if (!st.ok() || !counted.ok() || !*counted) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  auto db = open_workspace();
  // Each of the four scopes ends with its last three-entry pool: 4 × 3 = 12 rows.
  EXPECT_EQ(query_text(db, "SELECT COUNT(1) FROM expressions"), std::to_string(kThreads * 3));
  // Once the threads are joined, the idle connections kept for this workspace path must number no
  // more than 8.
  EXPECT_LE(state->storage.db_pool->idle_count(workspace_path("pools")), 8u);
}

TEST_F(PoolStorage, OperationsNeedAnActiveWorkspace) {
  // A storage built straight from the temp folder and key has no active workspace, so each call
  // has to fail.
  auto fresh = make_app_storage(dir.path(), kKeyA);
  EXPECT_EQ(count_pool_expressions(fresh, "s").error().message(),
            "当前 Brain 账号工作区未初始化，请先完成 Brain 登录");
  EXPECT_FALSE(replace_pool_expressions(fresh, "s", "a", "b", {}).ok());
  EXPECT_FALSE(delete_stale_pools(fresh, "a", "b", "c", "d").ok());
}

TEST(JoinSqlConditions, JoinsWithAnd) {
  // Conditions are joined with " AND " in the order given, and an empty list yields an empty
  // string.
  EXPECT_EQ(join_sql_conditions({}), "");
  EXPECT_EQ(join_sql_conditions({"x"}), "x");
  EXPECT_EQ(join_sql_conditions({"a = ?1", "b = ?2", "c IS NULL"}), "a = ?1 AND b = ?2 AND c IS NULL");
}

TEST(EscapeLike, EscapesWildcardsAndTheEscape) {
  // A backslash is put before each "_", "%" and backslash, so a LIKE with backslash as its escape
  // matches the text literally. Text without these characters is returned unchanged.
  EXPECT_EQ(escape_like("a_b%c\\d"), "a\\_b\\%c\\\\d");
  EXPECT_EQ(escape_like("plain"), "plain");
}

}  // namespace
}  // namespace zyq
