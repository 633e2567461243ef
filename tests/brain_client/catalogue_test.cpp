// The guarded command bodies: data sets and fields, the options calls and the challenge.

#include <gtest/gtest.h>

#include "brain_client/brain_test_env.h"
#include "wqb/client/competition.h"
#include "wqb/client/discovery.h"
#include "wqb/client/options.h"

namespace zyq {
namespace {

using fake_brain::CannedResponse;
using nlohmann::json;
using testing::BrainTestEnv;

// A signed-in session and an open workspace of the same user.
struct GuardedEnv : BrainTestEnv {
  GuardedEnv() {
    brain.seed({.alpha_count = 1});
    sign_in();
    state = make_app_state(client.settings, "", AppStorage{});
    state->brain_session = client.sessions;
    state->workspace_user_id->set(std::string("UX12345"));
  }
  std::shared_ptr<AppState> state;
};

TEST(DataSets, AnswersCountAndItemsWithoutThemes) {
  GuardedEnv env;
  auto r = brain_get_data_sets(*env.state, {"EQUITY", "USA", 1, "TOP3000"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  const json answer = json::parse(*r);
  EXPECT_EQ(answer["count"], 4);
  ASSERT_EQ(answer["results"].size(), 4u);
  const json& first = answer["results"][0];
  EXPECT_FALSE(first.contains("themes"));
  EXPECT_EQ(first["category"].size(), 2u);
  EXPECT_EQ(first["researchPapers"][0]["paper_type"], "paper");
  EXPECT_EQ(r->rfind(R"({"count":4,"results":[{"id":"fundamental6","name":)", 0), 0u) << *r;
  EXPECT_EQ(env.brain.requests().back().raw_target,
            "/data-sets?instrumentType=EQUITY&region=USA&delay=1&universe=TOP3000");
}

TEST(DataSets, QueryEncodingAndFailures) {
  EXPECT_EQ(build_data_sets_request("http://h", {"EQUITY", "", -1, "TOP 3000"}).url,
            "http://h/data-sets?instrumentType=EQUITY&region=&delay=-1&universe=TOP+3000");
  struct Row {
    CannedResponse answer;
    std::string expected;  // empty: success
  };
  const std::vector<Row> rows{
      {{200,
        {},
        R"({"count":57,"results":[{"id":"d","name":"n","category":{"id":"c","name":"C"},)"
        R"("subcategory":{"id":"s","name":"S"},"region":"USA","delay":1,"universe":"TOP3000",)"
        R"("themes":[],"researchPapers":[]}]})"},
       ""},
      {{403, {}, "LOCKED"}, "GET /data-sets returned error status: 403 Forbidden, body: LOCKED"},
      {{200, {}, R"({"count":0,"results":[]} x)"}, "failed to parse GET /data-sets response"},
      {{200, {}, R"({"count":1,"results":[{"id":"d"}]})"},
       "failed to parse GET /data-sets response"},
  };
  for (const auto& row : rows) {
    GuardedEnv env;
    env.brain.push_response("GET", "/data-sets", row.answer);
    auto r = brain_get_data_sets(*env.state, {"EQUITY", "USA", 1, "TOP3000"});
    if (row.expected.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(
          *r,
          R"({"count":57,"results":[{"id":"d","name":"n","description":null,)"
          R"("category":{"id":"c","name":"C"},"subcategory":{"id":"s","name":"S"},"region":"USA",)"
          R"("delay":1,"universe":"TOP3000","dateCoverage":null,"coverage":null,"valueScore":null,)"
          R"("userCount":null,"alphaCount":null,"fieldCount":null,"researchPapers":[]}]})");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), row.expected);
    }
  }
}

TEST(DataFields, RequestPairs) {
  struct Row {
    DataFieldQuery query;
    std::string query_part;
  };
  const std::vector<Row> rows{
      {{"EQUITY", "USA", 1, "TOP3000", "analyst4", 50, 100, std::nullopt},
       "instrumentType=EQUITY&region=USA&delay=1&universe=TOP3000&limit=50&offset=100&dataset.id="
       "analyst4"},
      {{"EQUITY", "USA", 1, "TOP3000", "   ", 10, 0, "  "},
       "instrumentType=EQUITY&region=USA&delay=1&universe=TOP3000&limit=10&offset=0"},
      {{"EQUITY", "USA", 0, "TOP3000", " analyst4 ", 10, 0, "close"},
       "instrumentType=EQUITY&region=USA&delay=0&universe=TOP3000&limit=10&offset=0&dataset.id=+"
       "analyst4+&search=close"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(build_data_fields_request("http://h", row.query).url,
              "http://h/data-fields?" + row.query_part);

  // Paging through a data set's fields on the fake.
  GuardedEnv env;
  int seen = 0;
  for (std::uint64_t offset = 0;; offset += 50) {
    auto sent = send_with_expiry_rule(env.client, "GET /data-fields", [&](const BrainSession&) {
      return build_data_fields_request(
          env.client.settings.base_url,
          {"EQUITY", "USA", 1, "TOP3000", "analyst4", 50, offset, std::nullopt});
    });
    ASSERT_TRUE(sent.ok());
    auto page = read_data_fields_response(sent->body);
    ASSERT_TRUE(page.ok()) << page.error().message();
    EXPECT_EQ(page->count, 120);
    seen += static_cast<int>(page->results.size());
    if (page->results.size() < 50) break;
  }
  EXPECT_EQ(seen, 120);
}

TEST(OptionsCalls, AskTheNamedUserWithTheirOwnAccept) {
  GuardedEnv env;
  auto sim = brain_get_simulation_options(*env.state);
  ASSERT_TRUE(sim.ok()) << sim.error().message();
  EXPECT_EQ(env.brain.requests().back().header("Accept"), "application/json;version=3.0");
  // Fields come out in byte order of their names, children included.
  const json answer = json::parse(*sim);
  const auto& post = answer["actions"]["POST"];
  EXPECT_EQ(post.begin().key(), "regular");
  EXPECT_NE(sim->find(R"("children":{"delay":)"), std::string::npos) << *sim;
  EXPECT_NE(sim->find(R"("fieldType":)"), std::string::npos);

  auto own = brain_get_alpha_list_options(*env.state, std::nullopt);
  ASSERT_TRUE(own.ok()) << own.error().message();
  EXPECT_EQ(env.brain.requests().back().path, "/users/UX12345/alphas");
  EXPECT_EQ(env.brain.requests().back().header("Accept"), "application/json;version=4.0");

  env.brain.clear_requests();
  auto odd = brain_get_alpha_list_options(*env.state, std::string("a/b?c"));
  ASSERT_TRUE(odd.ok()) << odd.error().message();
  EXPECT_EQ(env.brain.requests().back().raw_target, "/users/a%2Fb%3Fc/alphas");

  env.brain.clear_requests();
  for (const char* id : {"", ".", ".."})
    EXPECT_FALSE(brain_get_alpha_list_options(*env.state, std::string(id)).ok()) << id;
  EXPECT_TRUE(env.brain.requests().empty());
}

TEST(OptionsCalls, FailuresByAnswer) {
  struct Row {
    std::vector<CannedResponse> answers;
    std::string expected;
    int sends;
  };
  const std::vector<Row> rows{
      {{{401, {}, ""}, {401, {}, ""}}, "OPTIONS /simulations returned error status", 2},
      {{{403, {}, "no"}}, "OPTIONS /simulations returned error status", 1},
      {{{204, {}, ""}}, "failed to parse OPTIONS /simulations response", 1},
      {{{200, {}, R"({"actions":{"GET":{}}})"}},
       "failed to parse OPTIONS /simulations response",
       1},
  };
  for (const auto& row : rows) {
    GuardedEnv env;
    for (const auto& a : row.answers) env.brain.push_response("OPTIONS", "/simulations", a);
    auto r = brain_get_simulation_options(*env.state);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), row.expected);
    EXPECT_EQ(env.brain.count("OPTIONS", "/simulations"), row.sends);
  }
}

TEST(Challenge, FlatRecordFromEachAnswerShape) {
  struct Row {
    std::string body;
    std::string expected;  // answer, or the error text
    bool ok;
  };
  const std::vector<Row> rows{
      {R"({"id":"c1","name":"IQC","leaderboard":{"rank":3,"user":"u-text","level":"L","score":1234,"isScore":9,"alphas":4,"country":"CN"}})",
       R"({"competitionId":"c1","competitionName":"IQC","rank":3,"user":"u-text","level":"L","score":1234.0,"alphas":4,"country":"CN"})",
       true},
      {R"({"id":"c1","leaderboard":null})",
       R"({"competitionId":"c1","competitionName":null,"rank":null,"user":null,"level":null,"score":null,"alphas":null,"country":null})",
       true},
      {R"({"id":"c1","leaderboard":{"user":{"id":"U1","name":{"fullName":"F"}}}})",
       R"("user":"U1")", true},
      {R"({"id":"c1","leaderboard":{"user":{"name":{"fullName":"F"}}}})", R"("user":"F")", true},
      {R"({"id":"c1","leaderboard":{"user":{"name":{}}}})", R"("user":null)", true},
      {R"({"id":"c1","leaderboard":{"user":{}}})", R"("user":null)", true},
      {R"({"id":"c1","leaderboard":{"user":5}})",
       "failed to parse GET /competitions/challenge response", false},
      {R"({"id":"c1","leaderboard":{"rank":12.0}})",
       "failed to parse GET /competitions/challenge response", false},
      {R"({"name":"x"})", "failed to parse GET /competitions/challenge response", false},
      {R"({"id":"c1"} trailing)", "failed to parse GET /competitions/challenge response", false},
  };
  for (const auto& row : rows) {
    GuardedEnv env;
    env.brain.push_response("GET", "/competitions/challenge", {200, {}, row.body});
    auto r = brain_get_challenge_leaderboard(*env.state);
    if (row.ok) {
      ASSERT_TRUE(r.ok()) << row.body << ": " << r.error().message();
      EXPECT_NE(r->find(row.expected), std::string::npos) << *r;
    } else {
      ASSERT_FALSE(r.ok()) << row.body;
      EXPECT_EQ(r.error().message(), row.expected);
    }
  }
  GuardedEnv env;
  env.brain.push_response("GET", "/competitions/challenge", {401, {}, ""});
  auto renewed = brain_get_challenge_leaderboard(*env.state);
  ASSERT_TRUE(renewed.ok()) << renewed.error().message();
  EXPECT_NE(renewed->find(R"("competitionId":"challenge-2026")"), std::string::npos);
  EXPECT_EQ(env.brain.sign_in_count(), 2);
}

TEST(GuardedCommands, RefuseWithoutWorkspaceOrSession) {
  GuardedEnv env;
  env.state->workspace_user_id->set(std::string("SOMEONE"));
  auto other = brain_get_challenge_leaderboard(*env.state);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message(), "当前 Brain 工作区和登录账号不一致，请重新验证 Brain 账号");
  env.state->workspace_user_id->set(std::nullopt);
  EXPECT_EQ(brain_get_simulation_options(*env.state).error().message(),
            "当前 Brain 工作区还没有准备好，请先重新验证 Brain 账号");
}

}  // namespace
}  // namespace zyq
