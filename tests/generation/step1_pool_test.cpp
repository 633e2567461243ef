/*
 * Exercises build_step1_expression_pool against a scripted data-field server and a manual clock.
 * Fields are listed page by page and turned into 220 expressions from templates. These are stored
 * in the expressions table, and a later build with the same field query reuses them. Step1Pool
 * signs the client in, collects step-1 progress events, and runs each build with a helper thread
 * that ends every two-second pause the pager takes between pages and counts it. The tests then
 * check request targets, re-sign-in on 401, progress phases, scope keys and the generator version
 * stamp kept in app_meta.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app_service/step1/expression_pool.h"
#include "brain_client/brain_test_env.h"
#include "requests.h"
#include "workspace_fixture.h"

namespace zyq {
namespace {

using nlohmann::json;
using testing_support::GenerationWorkspace;

// A minimal field record as the listing returns it. Only id and type vary; dataset, region, delay
// and universe are fixed to analyst4, USA, 1 and TOP3000.
json field(const std::string& id, const std::string& type) {
  const json named = {{"id", "x"}, {"name", "x"}};
  return {{"id", id},         {"dataset", {{"id", "analyst4"}, {"name", "A"}}},
          {"category", named}, {"subcategory", named},
          {"region", "USA"},  {"delay", 1},
          {"universe", "TOP3000"}, {"type", type},
          {"themes", json::array()}};
}

// A page of `n` fields; the first field of the whole listing is a MATRIX field so that
// every listing generates something, the rest are groupings (no inputs, cheap).
std::string page(std::int64_t count, int n, int first_index) {
  json results = json::array();
  for (int i = 0; i < n; ++i) {
    // k counts across the whole listing, so only f0 is MATRIX however the fields are split into
    // pages.
    const int k = first_index + i;
    results.push_back(field("f" + std::to_string(k), k == 0 ? "MATRIX" : "GROUP"));
  }
  return json{{"count", count}, {"results", results}}.dump();
}

Step1FlowRequest step1_request() {
  return testing_support::scoped_request<Step1FlowRequest>("step1_default", 100);
}

class Step1Pool : public GenerationWorkspace {
protected:
  // The fixture reads this in SetUp, after construction, so the override takes effect and the
  // listener subscribes to step-1 progress.
  std::string_view progress_event() const override { return "step1:prepare-progress"; }

  void SetUp() override {
    GenerationWorkspace::SetUp();
    // Signing in here sets the baseline, so later changes in sign_in_count come only from the
    // build.
    env.sign_in();
  }

  // Runs the build while answering every 2-second pause at once; counts the pauses.
  Result<Step1PoolOutcome> build(const Step1FlowRequest& r) {
    // The thread captures these locals by reference. done is set and the thread is joined before
    // returning, so the references stay valid.
    std::atomic<bool> done{false};
    pauses = 0;
    std::thread pacer([&] {
      while (!done) {
        // The 5 ms timeout lets the loop check done even when nobody is asleep.
        if (env.clock->wait_for_sleepers(1, std::chrono::milliseconds(5))) {
          // Advancing exactly two seconds wakes a pause of that length; this count is what the
          // paging cases compare with requests - 1.
          env.clock->advance(std::chrono::seconds(2));
          ++pauses;
          // A sleeper that wanted longer than the pause would still be asleep here.
          while (!done && env.clock->sleepers() > 0) std::this_thread::yield();
        }
      }
    });
    auto ctx = make_step1_pool_context(env.client, storage(), env.clock);
    auto out = build_step1_expression_pool(ctx, r, &sink);
    // done must be set before join, or the pacer would loop forever.
    done = true;
    pacer.join();
    return out;
  }

  // Queues one scripted reply per page size. The running offset keeps field ids unique, and count
  // is the total claimed by every page.
  void push_pages(std::int64_t count, const std::vector<int>& sizes) {
    int first = 0;
    for (int n : sizes) {
      env.brain.push_response("GET", "/data-fields", {200, {}, page(count, n, first)});
      first += n;
    }
  }

  // Progress events whose current is 0, such as the opening one, are skipped, so only post-page
  // texts remain. An empty first page therefore yields none.
  std::vector<std::string> fetched_details() const {
    std::vector<std::string> out;
    for (const auto& p : progress)
      if (p["phase"] == "正在请求数据字段" && p["current"] != 0) out.push_back(p["detail"]);
    return out;
  }

  testing::BrainTestEnv env;
  PoolProgressSink sink{&events, "step1:prepare-progress"};
  int pauses = 0;
};

// count is the total each page claims, pages the sizes served, requests the expected GET count,
// details the expected progress texts, and fields the expected total_field_count.
struct PagingCase {
  const char* name;
  std::int64_t count;
  std::vector<int> pages;
  int requests;
  std::vector<std::string> details;
  std::uint64_t fields;
};

class Step1Paging : public Step1Pool, public ::testing::WithParamInterface<PagingCase> {};

// Paging stops after a page shorter than the limit of 50, not when the claimed count is reached.
// The pause comes between requests, never after the last one.
TEST_P(Step1Paging, PagesUntilAShortPage) {
  const auto& c = GetParam();
  push_pages(c.count, c.pages);
  auto out = build(step1_request());
  ASSERT_TRUE(out.ok()) << out.error().full();
  EXPECT_EQ(env.brain.count("GET", "/data-fields"), c.requests);
  EXPECT_EQ(pauses, c.requests - 1);
  EXPECT_EQ(fetched_details(), c.details);
  EXPECT_EQ(out->total_field_count, c.fields);
  // The 220 expressions come from the single MATRIX field f0, however many grouping fields are
  // listed.
  EXPECT_EQ(out->matrix_field_count, 1u);
  EXPECT_EQ(out->total_expression_count, 220u);
}

// The claimed count only feeds the progress text. A count below the real number does not stop
// paging, a count of 0 is printed as is, a negative count is printed as 0, and a final empty page
// adds no text.
INSTANTIATE_TEST_SUITE_P(
    Counts, Step1Paging,
    ::testing::Values(
        PagingCase{"count_matches", 120, {50, 50, 20}, 3,
                   {"已获取 50 / 120 个数据字段", "已获取 100 / 120 个数据字段", "已获取 120 / 120 个数据字段"}, 120},
        // Full pages go on even when the count is reached; the empty page ends it.
        PagingCase{"count_reached_on_full_page", 100, {50, 50, 0}, 3,
                   {"已获取 50 / 100 个数据字段", "已获取 100 / 100 个数据字段"}, 100},
        PagingCase{"count_zero", 0, {50, 7}, 2, {"已获取 50 / 0 个数据字段", "已获取 57 / 0 个数据字段"}, 57},
        PagingCase{"count_too_low", 40, {50, 50, 5}, 3,
                   {"已获取 50 / 40 个数据字段", "已获取 100 / 40 个数据字段", "已获取 105 / 40 个数据字段"}, 105},
        PagingCase{"negative_count", -5, {3}, 1, {"已获取 3 / 0 个数据字段"}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// The first build lists, generates and stores 220 entries numbered from 1. The second, with
// another decay and strategy id, reuses them without listing and stamps its own decay on each
// entry.
TEST_F(Step1Pool, GeneratesThenReusesWithTheCurrentDecay) {
  env.brain.set_data_fields(json::array({field("close", "MATRIX"), field("grp", "GROUP")}));
  auto r = step1_request();
  // A blank search is dropped, so the stored field query has no search and the scope key has no
  // search part.
  r.search = "  ";
  auto first = build(r);
  ASSERT_TRUE(first.ok()) << first.error().full();
  EXPECT_FALSE(first->reused);
  ASSERT_EQ(first->entries.size(), 220u);
  EXPECT_EQ(first->entries[0].sequence_no, 1u);
  EXPECT_EQ(first->entries[219].sequence_no, 220u);
  EXPECT_EQ(first->entries[219].expression, "zscore(winsorize(ts_backfill(close, 120), std=4))");
  EXPECT_EQ(first->entries[0].decay, 5);
  EXPECT_EQ(first->total_field_count, 2u);
  EXPECT_EQ(first->run_scope.dataset_id, "analyst4");
  // Key parts in order: dataset, region, delay, universe, instrument type, plus search when
  // present.
  EXPECT_EQ(first->run_scope.scope_key, "analyst4:USA:1:TOP3000:EQUITY");
  EXPECT_EQ(first->simulation_settings.decay, 5);
  EXPECT_FALSE(first->data_field_query.search.has_value());
  EXPECT_EQ(phases(), (std::vector<std::string>{"正在请求数据字段", "正在请求数据字段", "正在生成表达式", "正在写入表达式池"}));
  EXPECT_EQ(progress[2]["detail"], "字段准备完成，共 2 个，正在套用 step1 模板");
  EXPECT_EQ(progress[3]["detail"], "已生成 220 条表达式，正在写入本地表达式池");
  EXPECT_EQ(progress[3]["selectedExpressionCount"], 100);
  EXPECT_EQ(progress[3]["totalExpressionCount"], 220);

  const auto requests = env.brain.requests();
  const auto& sent = requests.back();
  // The query string is compared verbatim, so parameter order matters. limit=50 is the page size
  // behind the short-page rule.
  EXPECT_EQ(sent.raw_target,
            "/data-fields?instrumentType=EQUITY&region=USA&delay=1&universe=TOP3000&limit=50&offset=0&dataset.id=analyst4");
  // Expression ids are the scope key plus a six-digit sequence number. Entry 7 carries this run's
  // strategy and decay.
  EXPECT_EQ(count("SELECT COUNT(1) FROM expressions WHERE expression_id = 'analyst4:USA:1:TOP3000:EQUITY:000007' "
                  "AND dataset_id = 'analyst4' AND strategy_id = 'step1_default' AND decay = 5"),
            1);

  progress.clear();
  const int calls = env.brain.count("GET", "/data-fields");
  auto again_request = step1_request();
  // Decay and strategy id are not part of the scope key, so this request finds the stored pool.
  // total_field_count is 0 because nothing was listed.
  again_request.decay = 9;
  again_request.strategy_id = "other";
  auto again = build(again_request);
  ASSERT_TRUE(again.ok()) << again.error().full();
  EXPECT_TRUE(again->reused);
  EXPECT_EQ(again->entries.size(), 220u);
  EXPECT_EQ(again->entries[0].expression, first->entries[0].expression);
  EXPECT_EQ(again->entries[0].decay, 9);
  EXPECT_EQ(again->total_field_count, 0u);
  EXPECT_EQ(again->simulation_settings.decay, 9);
  EXPECT_EQ(env.brain.count("GET", "/data-fields"), calls);
  EXPECT_EQ(phases(), (std::vector<std::string>{"已复用本地表达式池"}));
  EXPECT_EQ(progress[0]["reusedExpressionPool"], true);
}

TEST_F(Step1Pool, AnotherFieldQueryIsAnotherPool) {
  env.brain.set_data_fields(json::array({field("close", "MATRIX"), field("open", "MATRIX")}));
  ASSERT_TRUE(build(step1_request()).ok());
  auto searched = step1_request();
  // The search is trimmed and becomes a sixth key part, so this is a new pool; the scripted server
  // answers with one field.
  searched.search = " clo ";
  auto s = build(searched);
  ASSERT_TRUE(s.ok()) << s.error().full();
  EXPECT_FALSE(s->reused);
  EXPECT_EQ(s->run_scope.scope_key, "analyst4:USA:1:TOP3000:EQUITY:clo");
  EXPECT_EQ(s->total_field_count, 1u);
  // "&search=clo" is 11 characters and ends the target, so search comes after dataset.id.
  EXPECT_EQ(env.brain.requests().back().raw_target.find("&search=clo"),
            env.brain.requests().back().raw_target.size() - 11);

  auto other_region = step1_request();
  other_region.region = "CHN";
  env.brain.push_response("GET", "/data-fields", {200, {}, page(1, 1, 0)});
  auto chn = build(other_region);
  ASSERT_TRUE(chn.ok()) << chn.error().full();
  EXPECT_FALSE(chn->reused);
  // Three builds with three different scope keys leave three distinct scope hashes.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT scope_hash) FROM expressions"), 3);
}

// Parts are trimmed, and ':' and '%' are percent-encoded, so a part can never contain the ':'
// separator. " a:b " becomes a%3Ab and U%S becomes U%25S.
TEST_F(Step1Pool, ScopeKeyPartsAreEscaped) {
  auto r = step1_request();
  r.dataset_id = " a:b ";
  r.region = "U%S";
  r.search = "x:y";
  EXPECT_EQ(step1_scope_key(r), "a%3Ab:U%25S:1:TOP3000:EQUITY:x%3Ay");
}

// A listing with no fields fails before any post-page progress text.
TEST_F(Step1Pool, FailuresOfTheListing) {
  env.brain.push_response("GET", "/data-fields", {200, {}, page(0, 0, 0)});
  auto empty = build(step1_request());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "当前查询条件下未获取到任何数据字段，无法生成 step1 表达式");
  EXPECT_TRUE(fetched_details().empty());

  // A body without results is reported as a parse failure.
  env.brain.push_response("GET", "/data-fields", {200, {}, "{\"count\": 1}"});
  auto bad = build(step1_request());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "获取 step1 字段池失败: failed to parse GET /data-fields response");

  // Each 401 triggers one new sign-in and a retry. A second 401 in the same build is returned as
  // the error.
  const int sign_ins = env.brain.sign_in_count();
  env.brain.push_response("GET", "/data-fields", {401, {}, "{\"detail\":\"expired\"}"});
  env.brain.push_response("GET", "/data-fields", {401, {}, "{\"detail\":\"expired\"}"});
  auto twice = build(step1_request());
  ASSERT_FALSE(twice.ok());
  EXPECT_TRUE(twice.error().message().starts_with("获取 step1 字段池失败: GET /data-fields returned error status: 401"))
      << twice.error().message();
  EXPECT_EQ(env.brain.sign_in_count(), sign_ins + 1);

  // One 401 followed by success costs one sign-in and the build succeeds.
  env.brain.push_response("GET", "/data-fields", {401, {}, "{\"detail\":\"expired\"}"});
  env.brain.push_response("GET", "/data-fields", {200, {}, page(1, 1, 0)});
  auto once = build(step1_request());
  ASSERT_TRUE(once.ok()) << once.error().full();
  EXPECT_EQ(env.brain.sign_in_count(), sign_ins + 2);
}

// Strategy ids are matched case-sensitively. The unknown id only surfaces in the generation phase,
// after listing, and no expressions are written.
TEST_F(Step1Pool, UnknownStrategyFailsAfterTheListing) {
  env.brain.push_response("GET", "/data-fields", {200, {}, page(1, 1, 0)});
  auto r = step1_request();
  r.strategy_id = "step1_Default";
  auto out = build(r);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "未知的 step1 生成策略: step1_Default");
  EXPECT_EQ(phases(), (std::vector<std::string>{"正在请求数据字段", "正在请求数据字段", "正在生成表达式"}));
  EXPECT_EQ(count("SELECT COUNT(1) FROM expressions"), 0);
}

// Without a version stamp, stored rows for the requested dataset are purged before the pool
// lookup, so this build regenerates. Rows of another dataset (pv1) stay.
TEST_F(Step1Pool, GeneratorVersionStampPurgesTheDataSetOnce) {
  exec("INSERT INTO expressions VALUES ('analyst4:USA:1:TOP3000:EQUITY:000001', 'analyst4:USA:1:TOP3000:EQUITY', "
       "'step1_default', 'analyst4', 'old', 'h', 1, 5, 't'), "
       "('pv1:000001', 'pv1', 'step1_default', 'pv1', 'kept', 'h', 1, 5, 't')");
  env.brain.push_response("GET", "/data-fields", {200, {}, page(1, 1, 0)});
  auto out = build(step1_request());
  ASSERT_TRUE(out.ok()) << out.error().full();
  EXPECT_FALSE(out->reused);  // the old pool was purged before the lookup
  // The current stamp is then written once, which is why the next build can reuse the pool.
  EXPECT_EQ(count("SELECT COUNT(1) FROM app_meta WHERE key = 'step1_expression_generator_version' "
                  "AND value = 'step1-gen-v2026-05-08'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(1) FROM expressions WHERE expression = 'kept'"), 1);

  // With the stamp in place the next build reuses what this one stored.
  auto next = build(step1_request());
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(next->reused);
}

}  // namespace
}  // namespace zyq
