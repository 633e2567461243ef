/*
 * Tests the prepare commands that build a step's expression pool and answer with JSON text. The
 * fixture builds an App on a temporary storage directory with the test BRAIN session, then signs
 * in and activates workspace UX12345 before each test. The tests check the answer's exact key
 * order, reuse of a step-1 pool under a new decay, validation before any work, the step-3 answer
 * without a data-field query, and the error text for an unreadable request from the dispatcher.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "brain_client/brain_test_env.h"
#include "commands/catalogue.h"
#include "commands/dispatcher.h"
#include "commands/prepare_commands.h"
#include "shell_core/recording_shell.h"
#include "storage/db/app_databases.h"
#include "storage/db/workspace_db.h"
#include "requests.h"
#include "storage_db/storage_test_util.h"

namespace zyq {
namespace {

using nlohmann::json;

class PrepareCommands : public ::testing::Test {
protected:
  // The state is built in the constructor; SetUp then signs in before activating the workspace,
  // since activation goes through that session.
  PrepareCommands() {
    app.state = make_app_state(testing::test_brain_config(env.brain.base_url()), "",
                               make_app_storage(dir.path(), testing_support::kKeyA));
    app.state->brain_session = env.client.sessions;
  }
  void SetUp() override {
    env.sign_in();
    auto st = activate_brain_workspace(*app.state, "UX12345", [](InterruptedRunNotice) {});
    ASSERT_TRUE(st.ok()) << st.error().full();
  }

  Step1FlowRequest step1(std::uint64_t max_run) {
    return testing_support::scoped_request<Step1FlowRequest>("step1_default", max_run);
  }

  // Collects the payloads of recorded shell events with the given name, parsed as JSON, in
  // emission order.
  std::vector<json> progress_events(const std::string& name) {
    std::vector<json> out;
    for (const auto& [event, payload] : shell.events)
      if (event == name) out.push_back(json::parse(payload));
    return out;
  }

  testing::BrainTestEnv env;
  testing_support::TempDir dir;
  testing::RecordingShell shell;
  // app is declared last, so env, dir and shell are already built when it and the constructor use
  // them; members initialize in declaration order.
  App app{shell, env.clock, 1};
};

// A minimal data-field record: the given id in data set analyst4, USA, delay 1, TOP3000, MATRIX.
json field(const std::string& id) {
  const json named = {{"id", "x"}, {"name", "x"}};
  return {{"id", id}, {"dataset", {{"id", "analyst4"}, {"name", "A"}}}, {"category", named}, {"subcategory", named},
          {"region", "USA"}, {"delay", 1}, {"universe", "TOP3000"}, {"type", "MATRIX"}, {"themes", json::array()}};
}

// The first run caps at 3 and answers with the first three of 220 entries, numbered from 1 with
// decay 5; the empty data set id becomes analyst4. Four progress events are emitted. The second
// run uses max 5000 and decay 8, fetches no fields again (one GET in total), reports 0 fields, and
// returns all 220 with decay 8.
TEST_F(PrepareCommands, Step1AnswersTheFirstEntriesThenReusesWithTheNewDecay) {
  env.brain.set_data_fields(json::array({field("close")}));
  auto first = commands::brain_prepare_step1_run(app, step1(3));
  ASSERT_TRUE(first.ok()) << first.error().full();
  // Comparing the text prefix pins the order in which keys are written, which a parsed comparison
  // would ignore.
  EXPECT_TRUE(first->text.starts_with(
      R"({"runScope":{"strategyId":"step1_default","datasetId":"analyst4","region":"USA","delay":1,)"
      R"("universe":"TOP3000","instrumentType":"EQUITY","neutralization":"SUBINDUSTRY",)"
      R"("scopeKey":"analyst4:USA:1:TOP3000:EQUITY"},"dataFieldQuery":{"instrumentType":"EQUITY","region":"USA",)"
      R"("delay":1,"universe":"TOP3000","datasetId":"analyst4","limit":50,"offset":0,"search":null},)"
      R"("totalFieldCount":1,"matrixFieldCount":1,"vectorFieldCount":0,"totalExpressionCount":220,)"
      R"("selectedExpressionCount":3,"simulationTemplate":{"instrumentType":"EQUITY","region":"USA",)"
      R"("universe":"TOP3000","delay":1,"neutralization":"SUBINDUSTRY","decay":5},"runnableExpressions":[)"))
      << first->text;
  const json answer = json::parse(first->text);
  ASSERT_EQ(answer["runnableExpressions"].size(), 3u);
  EXPECT_EQ(answer["runnableExpressions"][2]["sequenceNo"], 3);
  EXPECT_EQ(answer["runnableExpressions"][0]["decay"], 5);
  EXPECT_EQ(progress_events("step1:prepare-progress").size(), 4u);

  auto again_request = step1(5000);
  again_request.decay = 8;
  auto again = commands::brain_prepare_step1_run(app, again_request);
  ASSERT_TRUE(again.ok()) << again.error().full();
  const json reused = json::parse(again->text);
  EXPECT_EQ(reused["totalFieldCount"], 0);
  EXPECT_EQ(reused["selectedExpressionCount"], 220);
  EXPECT_EQ(reused["runnableExpressions"].size(), 220u);
  EXPECT_EQ(reused["simulationTemplate"]["decay"], 8);
  EXPECT_EQ(reused["runnableExpressions"][0]["decay"], 8);
  EXPECT_EQ(env.brain.count("GET", "/data-fields"), 1);
}

// max_run 0 is rejected before any field fetch or progress event, and step 2 rejects an empty
// strategy id.
TEST_F(PrepareCommands, ValidationComesBeforeAnyPoolWork) {
  auto zero = commands::brain_prepare_step1_run(app, step1(0));
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().message(), "step1 max_run 必须大于 0");
  EXPECT_EQ(env.brain.count("GET", "/data-fields"), 0);
  EXPECT_TRUE(shell.events.empty());

  Step2FlowRequest blank;
  blank.max_run = 1;
  auto two = commands::brain_prepare_step2_run(app, blank);
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().message(), "step2 strategy_id 不能为空");
}

// One stored step-2 alpha seeds step 3: 33 expressions, 2 selected by max_run, six answer keys
// without dataFieldQuery, no decay in the template, and three progress events.
TEST_F(PrepareCommands, SeedStepsAnswerWithoutFieldQuery) {
  auto db = open_active_workspace_db(app.state->storage);
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(db->exec("INSERT INTO alphas (alpha_id, tag, region, universe, delay, instrument_type, status, sharpe, "
                       "fitness, long_count, short_count, expression, expression_hash, decay, date_created, "
                       "last_synced_at) VALUES ('a1', 'analyst4_USA_step2', 'USA', 'TOP3000', 1, 'EQUITY', "
                       "'UNSUBMITTED', 2, 2, 150, 150, 'rank(close)', 'h', 4, '2024-01-01', 'x')")
                  .ok());
  Step3FlowRequest r;
  // Assigning through the base reference fills the shared seed-flow fields in order: empty data
  // set, USA, delay 1, TOP3000, EQUITY, NONE, max_run 2.
  static_cast<SeedFlowRequest<Step3SeedQuery>&>(r) = {"step3_default", "", "USA", 1, "TOP3000", "EQUITY", "NONE", 2,
                                                      default_step3_seed_query()};
  auto out = commands::brain_prepare_step3_run(app, r);
  ASSERT_TRUE(out.ok()) << out.error().full();
  const json answer = json::parse(out->text);
  EXPECT_EQ(answer.size(), 6u);
  EXPECT_FALSE(answer.contains("dataFieldQuery"));
  EXPECT_EQ(answer["totalSeedCount"], 1);
  EXPECT_EQ(answer["totalExpressionCount"], 33);
  EXPECT_EQ(answer["selectedExpressionCount"], 2);
  EXPECT_FALSE(answer["simulationTemplate"].contains("decay"));
  EXPECT_TRUE(answer["runScope"]["scopeKey"].get<std::string>().starts_with("step3:analyst4:USA:"));
  EXPECT_TRUE(out->text.find(R"("totalSeedCount":1,"totalExpressionCount":33,"selectedExpressionCount":2,)") !=
              std::string::npos);
  EXPECT_EQ(progress_events("step3:prepare-progress").size(), 3u);
}

// Arguments read through the dispatcher: a request missing datasetId fails, and the reply text is
// a JSON string naming the argument, the command and the missing field.
TEST_F(PrepareCommands, UnreadableRequestNamesTheArgument) {
  const auto* spec = commands::find_command("brain_prepare_step2_run");
  ASSERT_NE(spec, nullptr);
  commands::CommandCall call{"brain_prepare_step2_run", json{{"request", {{"strategyId", "step2_default"}}}}};
  auto reply = commands::run_command(app, *spec, call);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value.text, "\"invalid args `request` for command `brain_prepare_step2_run`: missing field `datasetId`\"");
}

}  // namespace
}  // namespace zyq
