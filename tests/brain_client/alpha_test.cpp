// Alpha detail and update, the alpha list page and its error sentences.

#include "wqb/client/alpha.h"

#include <gtest/gtest.h>

#include <set>

#include "brain_client/brain_test_env.h"

namespace zyq {
namespace {

using fake_brain::CannedResponse;
using testing::BrainTestEnv;

TEST(AlphaPatchBody, SendsOnlyWhatTheCallerSet) {
  struct Row {
    BrainAlphaPatch patch;
    std::string body;
  };
  // A category set to an empty optional is written as null, while an unset category omits the key.
  // The description nests under regular. Quotes inside a non-ASCII name are escaped. An empty tag
  // list still appears as [].
  const std::vector<Row> rows{
      {{}, "{}"},
      {{.category = std::optional<std::string>{}}, R"({"category":null})"},
      {{.category = std::optional<std::string>{"PRICE_REVERSION"}},
       R"({"category":"PRICE_REVERSION"})"},
      {{.description = ""}, R"({"regular":{"description":""}})"},
      {{.name = "动量 \"a\"", .tags = std::vector<std::string>{"t1", "t2"}},
       R"({"name":"动量 \"a\"","tags":["t1","t2"]})"},
      {{.color = "RED", .tags = std::vector<std::string>{}}, R"({"color":"RED","tags":[]})"},
  };
  BrainSession session;
  for (const auto& row : rows) {
    auto req = write_alpha_patch_body(session, "http://h/alphas/x", row.patch);
    EXPECT_EQ(req.method, "PATCH");
    EXPECT_EQ(req.body, row.body);
    // Every patch, even one that yields the empty object, is sent as JSON.
    EXPECT_EQ(*http::find_header(req.headers, "content-type"), "application/json");
  }
}

TEST(AlphaDetail, ReadsTolerantlyAndPatchesWithoutTouchingTheCategory) {
  BrainTestEnv env;
  // Three seeded alphas make A000001 exist, with five checks in its IS block.
  env.brain.seed({.alpha_count = 3});
  env.sign_in();
  auto alpha = get_alpha(env.client, "A000001");
  ASSERT_TRUE(alpha.ok()) << alpha.error().message();
  EXPECT_EQ(alpha->id, "A000001");
  ASSERT_TRUE(alpha->is);
  EXPECT_EQ(alpha->is->checks.size(), 5u);

  auto patched =
      patch_alpha(env.client, "A000001", {.name = "n1", .tags = std::vector<std::string>{"a"}});
  ASSERT_TRUE(patched.ok()) << patched.error().message();
  EXPECT_EQ(patched->name, "n1");
  // The fake's last recorded request carries only name and tags, so the category key never reaches
  // the server.
  EXPECT_EQ(env.brain.requests().back().body, R"({"name":"n1","tags":["a"]})");

  // An author object is reduced to its id by the tolerant reader.
  env.brain.push_response("GET", "/alphas/odd",
                          {200, {}, R"({"id":"odd","author":{"id":"UX1"},"settings":{}})"});
  // The canned answer puts an object where the author id is expected.
  auto odd = get_alpha(env.client, "odd");
  ASSERT_TRUE(odd.ok()) << odd.error().message();
  EXPECT_EQ(odd->author, "UX1");
}

TEST(AlphaDetail, FailuresByAnswer) {
  struct Row {
    std::vector<CannedResponse> answers;
    std::string expected;
    int sends;
  };
  // Each row holds the answers queued in order, the expected message and how many GETs reach the
  // fake. A 401 is sent twice, while a 403 is not repeated whatever its body says. JSON with a
  // number for the id fails even after sanitising.
  const std::vector<Row> rows{
      {{{401, {}, ""}, {401, {}, ""}}, "GET /alphas/a b returned error status", 2},
      {{{403, {}, "forbidden"}}, "GET /alphas/a b returned error status", 1},
      {{{403, {}, "AUTHENTICATION CREDENTIALS"}}, "GET /alphas/a b returned error status", 1},
      {{{200, {}, "not json"}}, "failed to parse GET /alphas/a b response", 1},
      {{{200, {}, R"({"id":5})"}},
       "failed to parse GET /alphas/a b response after consultant-compatible sanitization",
       1},
  };
  for (const auto& row : rows) {
    BrainTestEnv env;
    env.sign_in();
    for (const auto& a : row.answers) env.brain.push_response("GET", "/alphas/a b", a);
    auto r = get_alpha(env.client, "a b");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), row.expected);
    // Counts the sends to the decoded path, while raw_target below keeps the encoded space.
    EXPECT_EQ(env.brain.count("GET", "/alphas/a b"), row.sends);
    // The id travels as one encoded segment.
    EXPECT_EQ(env.brain.requests().back().raw_target, "/alphas/a%20b");
  }
}

TEST(AlphaIds, RefusedBeforeAnyCall) {
  BrainTestEnv env;
  env.sign_in();
  // Drops the sign-in traffic, so the empty check below sees only the calls for the refused ids.
  env.brain.clear_requests();
  for (const char* id : {"", ".", ".."}) {
    EXPECT_FALSE(get_alpha(env.client, id).ok()) << id;
    EXPECT_FALSE(patch_alpha(env.client, id, {}).ok()) << id;
  }
  EXPECT_TRUE(env.brain.requests().empty());
}

TEST(AlphaListQuery, PairsInOrderAndEncoded) {
  // With only a limit set, offset=0 is still sent after it.
  EXPECT_EQ(http::form_urlencode(alpha_list_query_pairs({.limit = 100})), "limit=100&offset=0");
  BrainAlphaListQuery q{.limit = 50,
                        .offset = 10,
                        .stage = "IS",
                        .order = "-dateCreated",
                        .region = "USA",
                        .universe = "TOP 3000",
                        .delay = 0,
                        .instrument_type = "EQUITY",
                        .status = "UNSUBMITTED",
                        .hidden = false,
                        .tag = "",
                        .min_is_sharpe = 1.0,
                        .min_is_fitness = 0.0000001,
                        .date_created_after = "2026-06-01T00:00:00Z",
                        .date_created_before = "2026-07-01T00:00:00Z"};
  // Pairs follow the query's field order. Region, universe, delay and instrument type go under
  // settings. The space becomes +, >= becomes %3E%3D and : becomes %3A. Sharpe 1.0 prints as 1,
  // and 0.0000001 prints without an exponent. hidden=false and an empty tag are still sent.
  EXPECT_EQ(http::form_urlencode(alpha_list_query_pairs(q)),
            "limit=50&offset=10&stage=IS&order=-dateCreated&settings.region=USA&settings.universe="
            "TOP+3000"
            "&settings.delay=0&settings.instrumentType=EQUITY&status=UNSUBMITTED&hidden=false&tag="
            "&is.sharpe%3E%3D=1&is.fitness%3E%3D=0.0000001&dateCreated%3E=2026-06-01T00%3A00%3A00Z"
            "&dateCreated%3C=2026-07-01T00%3A00%3A00Z");
  EXPECT_EQ(query_float_text(1.25), "1.25");
  // NaN and negative infinity get fixed spellings instead of a number.
  EXPECT_EQ(query_float_text(std::nan("")), "NaN");
  EXPECT_EQ(query_float_text(-INFINITY), "-inf");
}

TEST(AlphaList, PagesThroughTheSeededAlphasInDateWindows) {
  BrainTestEnv env;
  // 320 alphas spread over six months, read 100 at a time.
  env.brain.seed({.alpha_count = 320, .months = 6});
  env.sign_in();
  std::set<std::string> seen;
  std::uint64_t offset = 0;
  std::int64_t count = -1;
  int pages = 0;
  for (;;) {
    auto page = fetch_alpha_list_page(env.client,
                                      {.limit = 100, .offset = offset, .order = "-dateCreated"});
    ASSERT_TRUE(page.ok()) << page.error().message();
    count = page->count;
    for (const auto& a : page->results) {
      seen.insert(a.id);
      EXPECT_FALSE(a.competitions);
    }
    ++pages;
    // A page without a next link ends the walk. The offsets 0, 100, 200 and 300 give four pages,
    // the last holding 20.
    if (!page->next) break;
    offset += 100;
  }
  EXPECT_EQ(count, 320);
  EXPECT_EQ(seen.size(), 320u);
  EXPECT_EQ(pages, 4);

  // A June window with a limit of 500 holds some but not all of the alphas. As the first page, it
  // has no previous link.
  auto june = fetch_alpha_list_page(env.client, {.limit = 500,
                                                 .date_created_after = "2026-06-01T00:00:00Z",
                                                 .date_created_before = "2026-07-01T05:00:00Z"});
  ASSERT_TRUE(june.ok());
  EXPECT_GT(june->count, 0);
  EXPECT_LT(june->count, 320);
  EXPECT_FALSE(june->previous);
}

TEST(AlphaList, FailureSentences) {
  struct Row {
    CannedResponse answer;
    std::string expected;
  };
  // A 429 with a blank body gets no summary. The newline in the 503 body becomes a space in the
  // summary. A 403 whose body mentions authentication credentials, in any case, gets the sign-in
  // sentence, and other 403s get the permission sentence. A 200 lacking results fails to parse.
  const std::vector<Row> rows{
      {{429, {}, "  \n"},
       "拉取线上 Alpha 列表失败：Brain 接口触发限流（HTTP 429），工具稍后会自动重试其他分页"},
      {{503, {}, "down\nnow"},
       "拉取线上 Alpha 列表失败：Brain 服务器暂时异常（HTTP "
       "503），工具稍后会自动重试其他分页；响应摘要：down now"},
      {{404, {}, ""}, "拉取线上 Alpha 列表失败：接口返回异常状态（HTTP 404）"},
      {{403, {}, "Authentication Credentials were bad"},
       "拉取线上 Alpha 列表失败：Brain 登录凭证无效或已过期（HTTP 403），请重新验证 Brain "
       "账号后再试；响应摘要：Authentication Credentials were bad"},
      {{403, {}, "no"},
       "拉取线上 Alpha 列表失败：当前 Brain 账号暂时没有访问该列表的权限（HTTP "
       "403）；响应摘要：no"},
      {{200, {}, R"({"count":0})"}, "failed to parse GET /users/self/alphas response"},
  };
  for (const auto& row : rows) {
    BrainTestEnv env;
    env.sign_in();
    env.brain.push_response("GET", "/users/self/alphas", row.answer);
    auto r = fetch_alpha_list_page(env.client, {.limit = 10});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), row.expected);
  }
  // 401, re-login, 401 again: the 401 sentence.
  BrainTestEnv env;
  env.sign_in();
  // Two 401s are queued because the client signs in again after the first one and repeats the GET.
  env.brain.push_response("GET", "/users/self/alphas", {401, {}, ""});
  env.brain.push_response("GET", "/users/self/alphas", {401, {}, ""});
  auto r = fetch_alpha_list_page(env.client, {.limit = 10});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(
      r.error().message(),
      "拉取线上 Alpha 列表失败：Brain 登录状态已失效（HTTP 401），请重新验证 Brain 账号后再试");
}

TEST(SummarizeResponseBody, CutsOnCharacterBoundaries) {
  // The cut is at 240 bytes plus "...", and a body of exactly 240 bytes is kept whole.
  EXPECT_EQ(summarize_response_body(std::string(300, 'a')), std::string(240, 'a') + "...");
  EXPECT_EQ(summarize_response_body(std::string(240, 'a')), std::string(240, 'a'));
  std::string chinese;
  for (int i = 0; i < 90; ++i) chinese += "中";
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "中";
  // Each 中 takes three bytes, so 80 of them fill the 240 bytes exactly.
  EXPECT_EQ(summarize_response_body(chinese), eighty + "...");
  std::string seventy_nine;
  for (int i = 0; i < 79; ++i) seventy_nine += "中";
  // One leading byte leaves 239 bytes for 79 whole 中 characters. The partial 80th character is
  // dropped, not split.
  EXPECT_EQ(summarize_response_body("a" + chinese), "a" + seventy_nine + "...");
  // Each line break, and the three-byte sequence before c, becomes one space, so the two newlines
  // give two spaces.
  EXPECT_EQ(summarize_response_body("a\n\nb\xE3\x80\x80"
                                    "c"),
            "a  b c");
}

}  // namespace
}  // namespace zyq
