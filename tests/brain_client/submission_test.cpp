// Submitting an alpha, the verdict poll's outcomes, and the self-correlation rows.

#include "wqb/client/submission.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "brain_client/brain_test_env.h"

namespace zyq {
namespace {

using fake_brain::CannedResponse;
using testing::BrainTestEnv;

// The submit path of the single alpha that each test seeds.
constexpr const char* kPath = "/alphas/A000001/submit";
// One failing check whose value is a string, and one self-correlation record given as a positional
// row of seven columns with a null third column and the correlation as a string; the poll tests
// expect 0.9, an absent instrument type and 0.71 from these.
constexpr const char* kVerdict =
    R"({"is":{"checks":[{"name":"LOW_SHARPE","result":"FAIL","limit":1.25,"value":"0.9"}],)"
    R"("selfCorrelated":{"schema":{"name":"s","title":"S","properties":[]},"records":[["a1","x",null,"USA","TOP3000","0.71",1.5]],"min":0.1}}})";

// Runs the poll on a thread and moves the manual clock through each 5 s wait; every wait
// is followed by one more GET (or the end), which the driver waits for before going on.
SubmitPollOutcome run_poll(BrainTestEnv& env, const std::string& alpha_id) {
  const std::string path = "/alphas/" + alpha_id + "/submit";
  // The poller thread writes out and the driver reads it only after join, which orders the write
  // before the read.
  std::optional<SubmitPollOutcome> out;
  // Atomic so the driver loop can watch for completion while the poller runs.
  std::atomic<bool> done{false};
  std::thread poller([&] {
    out = poll_alpha_submit_result(env.client, alpha_id);
    done = true;
  });
  while (!done) {
    // The clock is advanced only once the poller is actually sleeping on it; the 20 ms timeout
    // lets the loop re-check done when the poll ends without another wait.
    if (!env.clock->wait_for_sleepers(1, std::chrono::milliseconds(20))) continue;
    // Counting GETs before the advance lets the loop below notice the one request the wake-up
    // causes.
    const int before = env.brain.count("GET", path);
    // After each 5 s step the driver spins until a new GET arrives or the poll ends, so the same
    // sleeper is never advanced twice in one round.
    env.clock->advance(std::chrono::seconds(5));
    while (!done && env.brain.count("GET", path) == before) std::this_thread::yield();
  }
  poller.join();
  return *out;
}

// Only 201 is accepted. A 200 or 403 with a verdict is a rejection with its checks parsed; the
// first 403 carrying the authentication text is sent again, as the two sends show; a non-JSON 500
// body is quoted in the message; a blank 400 body gives only "unexpected status".
TEST(SubmitAlpha, OnlyCreatedIsAccepted) {
  struct Row {
    std::vector<CannedResponse> answers;
    std::string message;  // empty: accepted
    std::optional<std::uint16_t> status;
    bool with_checks;
    int sends;
  };
  const std::vector<Row> rows{
      {{{201, {}, "anything"}}, "", 201, false, 1},
      {{{200, {}, kVerdict}}, "alpha submit rejected", 200, true, 1},
      {{{403, {}, "Incorrect authentication credentials."}, {403, {}, kVerdict}},
       "alpha submit rejected",
       403,
       true,
       2},
      {{{500, {}, "<html>oops</html>"}},
       "alpha submit returned unexpected response: <html>oops</html>",
       500,
       false,
       1},
      {{{400, {}, " \n"}}, "alpha submit returned unexpected status", 400, false, 1},
  };
  for (const auto& row : rows) {
    BrainTestEnv env;
    env.brain.seed({.alpha_count = 1});
    env.sign_in();
    // Answers are queued in order and each POST consumes one.
    for (const auto& a : row.answers) env.brain.push_response("POST", kPath, a);
    auto outcome = submit_alpha(env.client, "A000001");
    EXPECT_EQ(env.brain.count("POST", kPath), row.sends);
    if (row.message.empty()) {
      ASSERT_TRUE(std::holds_alternative<AlphaSubmitOutcome>(outcome));
      // An accepted outcome writes only the id, the status code and the accepted flag.
      EXPECT_EQ(write_submit_outcome(std::get<AlphaSubmitOutcome>(outcome)),
                R"({"alphaId":"A000001","statusCode":201,"accepted":true})");
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<AlphaSubmitError>(outcome));
    const auto& e = std::get<AlphaSubmitError>(outcome);
    EXPECT_EQ(e.message, row.message);
    EXPECT_EQ(e.endpoint, kPath);
    EXPECT_EQ(e.status_code, row.status);
    EXPECT_EQ(e.checks.has_value(), row.with_checks);
  }
}

TEST(SubmitAlpha, SendFailureWrapsTheCallText) {
  BrainTestEnv env;
  env.sign_in();
  // With the fake stopped the POST cannot connect, and the message is the call path prefix
  // followed by the failing call's own text.
  env.brain.stop();
  auto outcome = submit_alpha(env.client, "A1");
  ASSERT_TRUE(std::holds_alternative<AlphaSubmitError>(outcome));
  EXPECT_EQ(std::get<AlphaSubmitError>(outcome).message,
            "failed to call /alphas/A1/submit: failed to call /alphas/A1/submit");
}

// A blank 200 body means still pending, so the poll waits and asks again; 202 with a verdict is a
// result not yet submitted; 403 is a failure; 500 is an error status even with a verdict body; a
// 404 JSON without "is" fails to parse with the body quoted; an empty 204 is its own error.
TEST(SubmitPoll, OutcomesByAnswer) {
  struct Row {
    std::string name;
    std::vector<CannedResponse> answers;
    std::string message;  // empty: a result
    bool submitted;
    std::optional<std::uint16_t> status;
  };
  const std::vector<Row> rows{
      {"blank then verdict", {{200, {}, " \n"}, {200, {}, kVerdict}}, "", true, std::nullopt},
      {"accepted not yet submitted", {{202, {}, kVerdict}}, "", false, std::nullopt},
      {"refused", {{403, {}, kVerdict}}, "alpha submit failed", false, 403},
      {"server error with a verdict body",
       {{500, {}, kVerdict}},
       "/alphas/A000001/submit returned error status",
       false,
       500},
      {"not found without is",
       {{404, {}, R"({"detail":"x"})"}},
       R"(failed to parse /alphas/A000001/submit response: {"detail":"x"})",
       false,
       404},
      {"no content",
       {{204, {}, ""}},
       "alpha submit polling returned unexpected empty response",
       false,
       204},
  };
  for (const auto& row : rows) {
    BrainTestEnv env;
    env.brain.seed({.alpha_count = 1});
    env.sign_in();
    for (const auto& a : row.answers) env.brain.push_response("GET", kPath, a);
    auto outcome = run_poll(env, "A000001");
    if (row.message.empty()) {
      ASSERT_TRUE(std::holds_alternative<AlphaSubmitPollResult>(outcome)) << row.name;
      const auto& r = std::get<AlphaSubmitPollResult>(outcome);
      EXPECT_EQ(r.submitted, row.submitted) << row.name;
      ASSERT_EQ(r.checks.size(), 1u);
      // The check value arrives as the string "0.9" and is read as a number.
      EXPECT_EQ(r.checks[0].value, 0.9);
      ASSERT_TRUE(r.self_correlated);
      ASSERT_EQ(r.self_correlated->records.size(), 1u);
      const auto& rec = r.self_correlated->records[0];
      EXPECT_EQ(rec.id, "a1");
      EXPECT_EQ(rec.name, "x");
      EXPECT_FALSE(rec.instrument_type);
      EXPECT_EQ(rec.region, "USA");
      EXPECT_EQ(rec.universe, "TOP3000");
      EXPECT_EQ(rec.correlation, 0.71);
      EXPECT_EQ(rec.sharpe, 1.5);
      // The row has only seven columns, so the later returns and margin fields stay absent.
      EXPECT_FALSE(rec.returns);
      EXPECT_FALSE(rec.margin);
      EXPECT_EQ(r.self_correlated->min, 0.1);
    } else {
      ASSERT_TRUE(std::holds_alternative<AlphaSubmitError>(outcome)) << row.name;
      const auto& e = std::get<AlphaSubmitError>(outcome);
      EXPECT_EQ(e.message, row.message) << row.name;
      EXPECT_EQ(e.status_code, row.status) << row.name;
    }
  }
}

// A million pending answers means only the time limit ends the poll: 900 s at 5 s per wait is 180
// waits, so 180 or 181 GETs, depending on the GET that comes before the first wait.
TEST(SubmitPoll, GivesUpAfter900SecondsOfBlankAnswers) {
  BrainTestEnv env;
  env.brain.seed({.alpha_count = 1});
  env.brain.set_submit_pending_polls(1000000);
  env.sign_in();
  auto outcome = run_poll(env, "A000001");
  ASSERT_TRUE(std::holds_alternative<AlphaSubmitError>(outcome));
  const auto& e = std::get<AlphaSubmitError>(outcome);
  EXPECT_EQ(e.message, "alpha submit polling timed out");
  // The timeout error keeps the status of the last pending answer.
  EXPECT_EQ(e.status_code, 200);
  EXPECT_EQ(e.timeout_seconds, 900u);
  EXPECT_LE(env.brain.count("GET", kPath), 181);
  EXPECT_GE(env.brain.count("GET", kPath), 180);
}

TEST(SubmitCommands, GuardRefusalAndRefusedIds) {
  BrainTestEnv env;
  auto state = make_app_state(env.client.settings, "", AppStorage{});
  state->brain_session = env.client.sessions;
  // Before sign-in there are no stored credentials, so the readiness guard refuses with the
  // brain_ready endpoint and null checks.
  auto answer = brain_submit_alpha(*state, "A1");
  ASSERT_TRUE(answer.error);
  EXPECT_EQ((*answer.error)["endpoint"], "brain_ready");
  EXPECT_EQ((*answer.error)["message"], "missing Brain credentials for automatic refresh");
  EXPECT_TRUE((*answer.error)["checks"].is_null());

  env.sign_in();
  // Signed in but with no workspace user id set, the result query is refused by the workspace
  // check.
  auto not_ready = brain_get_alpha_submit_result(*state, "A1");
  ASSERT_TRUE(not_ready.error);
  EXPECT_EQ((*not_ready.error)["message"],
            "当前 Brain 工作区还没有准备好，请先重新验证 Brain 账号");

  state->workspace_user_id->set(std::string("UX12345"));
  // Clearing the record makes the zero counts below cover only the calls with bad ids.
  env.brain.clear_requests();
  // Empty, "." and ".." ids would make a path segment that vanishes or climbs, and both commands
  // must refuse each one.
  for (const char* id : {"", ".", ".."}) {
    EXPECT_TRUE(brain_submit_alpha(*state, id).error) << id;
    EXPECT_TRUE(brain_get_alpha_submit_result(*state, id).error) << id;
  }
  // Neither command is expected to send anything to the fake for these ids.
  EXPECT_EQ(env.brain.count("POST", "/alphas"), 0);
  EXPECT_EQ(env.brain.count("GET", "/alphas"), 0);
}

}  // namespace
}  // namespace zyq
