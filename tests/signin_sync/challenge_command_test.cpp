// The challenge standing through its catalogue row: the workspace guard first, then the
// signed-in user's row of the fake BRAIN's challenge, flattened.

#include <gtest/gtest.h>

#include "commands/auth_commands.h"
#include "commands/catalogue.h"
#include "commands/dispatcher.h"
#include "signin_sync/signed_in_app.h"
#include "signin_sync/stepping_clock.h"

namespace zyq::commands {
namespace {

// SetUp builds a single process; each test signs in on it through brain_login.
class ChallengeCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::use_memory_credential_store();
    ASSERT_TRUE(brain_.start().ok());
    process_ =
        std::make_unique<testing_support::AppProcess>(dir_.path(), brain_.base_url(), clock_);
  }

  // Runs the command through its catalogue spec and the dispatcher, rather than calling the
  // command function, so the guard the spec carries runs first.
  CommandReply call() {
    const CommandSpec* spec = find_command("brain_get_challenge_leaderboard");
    EXPECT_NE(spec, nullptr);
    return run_command(process_->app, *spec, {"brain_get_challenge_leaderboard"});
  }

  testing_support::TempFolder dir_;
  fake_brain::FakeBrain brain_;
  std::shared_ptr<testing_support::SteppingClock> clock_ =
      std::make_shared<testing_support::SteppingClock>();
  std::unique_ptr<testing_support::AppProcess> process_;
};

TEST_F(ChallengeCommand, GuardedThenAnswersTheUsersRow) {
  // Before sign-in the call is refused, and no request reaches the challenge endpoint.
  auto refused = call();
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(brain_.count("GET", "/competitions/challenge"), 0);

  ASSERT_TRUE(brain_login(process_->app, {"user@example.com", "secret"}).ok());
  auto answer = call();
  ASSERT_TRUE(answer.ok) << answer.value.text;
  EXPECT_EQ(
      answer.value.text,
      R"({"competitionId":"challenge-2026","competitionName":"IQC 2026","rank":12,"user":"UX12345",)"
      R"("level":"EXPERT","score":1234.5,"alphas":42,"country":"CN"})");
  const auto requests = brain_.requests();
  ASSERT_FALSE(requests.empty());
  // The last request recorded carries the versioned Accept header.
  EXPECT_EQ(requests.back().header("Accept").value_or(""), "application/json;version=2.0");

  // With only an id set, every other field is still present in the reply, as null.
  brain_.set_challenge({{"id", "challenge-2027"}});
  EXPECT_EQ(call().value.text,
            R"({"competitionId":"challenge-2027","competitionName":null,"rank":null,"user":null,)"
            R"("level":null,"score":null,"alphas":null,"country":null})");

  // A 503 gives a failed reply whose text is a JSON string naming the method and path; the body
  // "busy" is not included.
  brain_.push_response("GET", "/competitions/challenge", {503, {}, "busy"});
  auto failed = call();
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value.text, R"("GET /competitions/challenge returned error status")");
}

}  // namespace
}  // namespace zyq::commands
