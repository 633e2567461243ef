// The data-set and simulation-options look-ups as the front end calls them: decoded and
// guarded by their catalogue rows, answered from the fake BRAIN on a signed-in session.

#include <gtest/gtest.h>

#include "commands/auth_commands.h"
#include "commands/catalogue.h"
#include "commands/dispatcher.h"
#include "signin_sync/signed_in_app.h"
#include "signin_sync/stepping_clock.h"

namespace zyq::commands {
namespace {

using nlohmann::json;
using testing_support::AppProcess;

// Each test gets a fresh temp folder, a running fake seeded with one alpha, and an AppProcess
// aimed at the fake's base URL, with credentials in an in-memory store so no sign-in carries over
// between tests.
class Lookups : public ::testing::Test {
 protected:
  void SetUp() override {
    // Chosen before the process is built, so the app's sign-in writes go to memory.
    testing_support::use_memory_credential_store();
    // The fake must be listening before base_url() is read for the AppProcess below.
    ASSERT_TRUE(brain_.start().ok());
    brain_.seed({.alpha_count = 1});
    process_ = std::make_unique<AppProcess>(dir_.path(), brain_.base_url(), clock_);
  }

  // Signs in through the real login command, then empties the fake's request log so later checks
  // on requests() and count() see only the look-up's traffic.
  void sign_in() {
    auto r = brain_login(app(), {"user@example.com", "secret"});
    ASSERT_TRUE(r.ok()) << r.error().message();
    brain_.clear_requests();
  }

  // Runs the named catalogue row through run_command, the same path the front end takes, so the
  // row's argument decoding and session guard apply.
  CommandReply call(const std::string& name, json args = json::object()) {
    const CommandSpec* spec = find_command(name);
    EXPECT_NE(spec, nullptr) << name;
    return run_command(app(), *spec, CommandCall{name, std::move(args)});
  }
  // A failed reply carries its message as a JSON string in value.text; parsing unwraps it to the
  // plain text.
  static std::string error_text(const CommandReply& r) {
    return json::parse(r.value.text).get<std::string>();
  }

  App& app() { return process_->app; }

  testing_support::TempFolder dir_;
  fake_brain::FakeBrain brain_;
  std::shared_ptr<testing_support::SteppingClock> clock_ =
      std::make_shared<testing_support::SteppingClock>();
  std::unique_ptr<AppProcess> process_;
};

const json kUsa{
    {"instrumentType", "EQUITY"}, {"region", "USA"}, {"delay", 1}, {"universe", "TOP3000"}};

TEST_F(Lookups, DataSetsOfTheQueriedRegionInBrainsOrder) {
  sign_in();
  struct Row {
    json query;
    std::vector<std::string> ids;
  };
  // Four queries that differ in region, delay or universe, each with the ids the fake holds for
  // it; the last one has none, so an empty answer must still succeed with count 0.
  const std::vector<Row> rows{
      {kUsa, {"fundamental6", "pv1", "analyst4", "news12"}},
      {{{"instrumentType", "EQUITY"}, {"region", "EUR"}, {"delay", 1}, {"universe", "TOP1200"}},
       {"eur_fundamental2", "eur_pv3"}},
      {{{"instrumentType", "EQUITY"}, {"region", "USA"}, {"delay", 0}, {"universe", "TOP3000"}},
       {"pv_intraday0"}},
      {{{"instrumentType", "EQUITY"}, {"region", "CHN"}, {"delay", 1}, {"universe", "TOP2000"}},
       {}},
  };
  for (const auto& row : rows) {
    auto r = call("brain_get_data_sets", {{"query", row.query}});
    ASSERT_TRUE(r.ok) << r.value.text;
    const json answer = json::parse(r.value.text);
    EXPECT_EQ(answer["count"], row.ids.size()) << row.query;
    std::vector<std::string> ids;
    for (const auto& d : answer["results"]) {
      ids.push_back(d["id"]);
      // Each data set comes back without its themes member.
      EXPECT_FALSE(d.contains("themes"));
    }
    EXPECT_EQ(ids, row.ids) << row.query;
    // rfind at position 0 is a starts-with test: the reply text opens with the count member.
    EXPECT_EQ(r.value.text.rfind(R"({"count":)", 0), 0u);
  }
  // The last request is the one for the last row, with its parameters in a fixed order that is not
  // the json object's own key order (nlohmann sorts keys, which would put delay first).
  const auto last = brain_.requests().back();
  EXPECT_EQ(last.raw_target,
            "/data-sets?instrumentType=EQUITY&region=CHN&delay=1&universe=TOP2000");
}

TEST_F(Lookups, ArgumentsAreDecodedBeforeAnythingIsAsked) {
  sign_in();
  struct Row {
    json args;
    std::string expected;
  };
  // A missing query, a delay given as a string, and a query without universe; for the last two
  // only the common prefix is pinned, not the decoder's detail.
  const std::vector<Row> rows{
      {json::object(),
       "invalid args `query` for command `brain_get_data_sets`: command brain_get_data_sets "
       "missing "
       "required key query"},
      {{{"query",
         {{"instrumentType", "EQUITY"},
          {"region", "USA"},
          {"delay", "1"},
          {"universe", "TOP3000"}}}},
       "invalid args `query` for command `brain_get_data_sets`: "},
      {{{"query", {{"instrumentType", "EQUITY"}, {"region", "USA"}, {"delay", 1}}}},
       "invalid args `query` for command `brain_get_data_sets`: "},
  };
  for (const auto& row : rows) {
    auto r = call("brain_get_data_sets", row.args);
    ASSERT_FALSE(r.ok) << row.args;
    EXPECT_EQ(error_text(r).rfind(row.expected, 0), 0u) << error_text(r);
  }
  // Not one data-set request went out, so every refusal came from decoding alone.
  EXPECT_EQ(brain_.count("GET", "/data-sets"), 0);
}

TEST_F(Lookups, SimulationOptionsNestTheChoicesByInstrumentTypeAndRegion) {
  sign_in();
  // An unknown argument is ignored by this command.
  auto r = call("brain_get_simulation_options", {{"ignored", true}});
  ASSERT_TRUE(r.ok) << r.value.text;
  // The options request asks for the versioned JSON answer.
  EXPECT_EQ(brain_.requests().back().header("Accept"), "application/json;version=3.0");
  const json settings = json::parse(r.value.text)["actions"]["POST"]["settings"];
  EXPECT_EQ(settings["fieldType"], "nested object");
  const json& children = settings["children"];
  // Choices nest by instrumentType, then region; the second region offered for EQUITY is EUR.
  EXPECT_EQ(children["region"]["choices"]["instrumentType"]["EQUITY"][1]["value"], "EUR");
  EXPECT_EQ(
      children["universe"]["choices"]["instrumentType"]["EQUITY"]["region"]["EUR"][0]["value"],
      "TOP1200");
  // Delay choices keep their numeric values, here 0 as the second choice for EQUITY in USA.
  EXPECT_EQ(children["delay"]["choices"]["instrumentType"]["EQUITY"]["region"]["USA"][1]["value"],
            0);
  // Every child describes its kind under fieldType, never under type.
  for (const auto& [name, entry] : children.items()) {
    EXPECT_TRUE(entry.contains("fieldType")) << name;
    EXPECT_FALSE(entry.contains("type")) << name;
  }
}

TEST_F(Lookups, RefusedWithoutAReadySessionAndAfterAFaceDemand) {
  // Nobody signed in: the guard answers, BRAIN is not asked.
  for (const char* name : {"brain_get_data_sets", "brain_get_simulation_options"}) {
    auto r = call(name, {{"query", kUsa}});
    ASSERT_FALSE(r.ok) << name;
    EXPECT_EQ(error_text(r), "missing Brain credentials for automatic refresh") << name;
  }
  // Neither the data-set path nor any OPTIONS request was touched while signed out.
  EXPECT_EQ(brain_.count("GET", "/data-sets") + brain_.count("OPTIONS", "/"), 0);

  // Signed in, then BRAIN ends the session and wants a face check at the re-login.
  sign_in();
  brain_.expire_all_sessions();
  // With the session gone and a face check demanded, the automatic re-login cannot succeed.
  brain_.set_face_required("user@example.com", true);
  auto r = call("brain_get_simulation_options");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(error_text(r), "Brain 当前账号需要重新完成人脸认证，请回到登录页面完成认证后再继续");
  // The options request went out once; after the re-login meets the face demand it is not sent
  // again.
  EXPECT_EQ(brain_.count("OPTIONS", "/simulations"), 1);
}

}  // namespace
}  // namespace zyq::commands
