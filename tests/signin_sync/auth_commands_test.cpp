// The sign-in commands against the fake BRAIN: password sign-in, the end of a face
// re-authentication (and which credentials it saves), and the silent sign-in after a restart.

#include "commands/auth_commands.h"

#include <gtest/gtest.h>

#include "app_state/app_state.h"
#include "signin_sync/signed_in_app.h"
#include "signin_sync/stepping_clock.h"
#include "storage/keys/brain_credentials.h"
#include "wqb/session/session_manager.h"

namespace zyq::commands {
namespace {

using testing_support::AppProcess;

// Each test gets a fresh data folder, a fake BRAIN started on loopback, and one SteppingClock.
// Every AppProcess built from the fixture shares these, so a second process models a restart on
// the same folder.
class SignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installs the in-memory credential store before any process exists. The installer runs once
    // per test binary, so later calls do nothing.
    testing_support::use_memory_credential_store();
    ASSERT_TRUE(brain_.start().ok());
    // The account the face tests use: password pw2 and user id UF777. The completion tests expect
    // this id in the replies and in the saved credentials.
    brain_.add_account({"face@example.com", "pw2", "UF777", {"REFERRAL"}, false, true, {}});
  }

  // Each call builds a separate application process over the same folder, BRAIN and clock.
  // Building a second one while the first's saved state remains is how a restart is tested.
  std::unique_ptr<AppProcess> process() {
    return std::make_unique<AppProcess>(dir_.path(), brain_.base_url(), clock_);
  }

  // Returns nullopt both when nothing is saved and when loading fails. The failure is still
  // recorded by the EXPECT, so a storage error cannot pass as "nothing saved".
  std::optional<keys::SavedBrainCredentials> saved(AppProcess& p) {
    auto s = keys::load_saved_brain_credentials(p.app.state->storage);
    EXPECT_TRUE(s.ok());
    return s.ok() ? *s : std::nullopt;
  }

  // nullopt means no workspace has been opened for any BRAIN user yet.
  std::optional<std::string> workspace_user(AppProcess& p) {
    return p.app.state->workspace_user_id->get();
  }

  // Counts the completion polls the fake received, to check pacing and that no poll is made
  // without a pending attempt.
  int face_polls() { return brain_.count("POST", "/authentication/persona"); }

  // Signs in to the face account and answers the address BRAIN asked for.
  std::string demand_face(AppProcess& p) {
    // The padded name and password only reach the face account if both are trimmed before the
    // request.
    auto r = brain_login(p.app, {"  face@example.com ", " pw2"});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    auto j = nlohmann::json::parse(r->text);
    // Exactly two keys are allowed. The rfind at position 0 also checks the serialised key order,
    // with status first and biometric_url second.
    EXPECT_EQ(j.size(), 2u);
    EXPECT_EQ(j["status"], "biometricRequired");
    EXPECT_EQ(r->text.rfind(R"({"status":"biometricRequired","biometric_url":)", 0), 0u);
    return j["biometric_url"];
  }

  testing_support::TempFolder dir_;
  fake_brain::FakeBrain brain_;
  std::shared_ptr<testing_support::SteppingClock> clock_ =
      std::make_shared<testing_support::SteppingClock>();
};

// Whitespace at both ends, including a tab, is stripped before saving: the stored password is
// "secret", not "secret ".
TEST_F(SignIn, PasswordSignInSavesTrimmedCredentialsAndOpensTheWorkspace) {
  auto p = process();
  auto r = brain_login(p->app, {" user@example.com\t", "secret "});
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto j = nlohmann::json::parse(r->text);
  EXPECT_EQ(j["status"], "authenticated");
  EXPECT_EQ(j["authentication"]["userId"], "UX12345");
  EXPECT_EQ(j["stored_user"]["brainUserId"], "UX12345");
  EXPECT_TRUE(j.contains("profile"));
  EXPECT_EQ(workspace_user(*p), "UX12345");
  auto s = saved(*p);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->credentials.username, "user@example.com");
  EXPECT_EQ(s->credentials.password, "secret");
}

TEST_F(SignIn, WrongPasswordIsRefusedInChineseAndChangesNothing) {
  auto p = process();
  auto r = brain_login(p->app, {"user@example.com", "nope"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "账号或密码错误");
  EXPECT_FALSE(workspace_user(*p));
  EXPECT_FALSE(saved(*p));
}

// A 5 MiB value is far past the 1024-byte limit. Each field is refused with its own message, and a
// sign-in count of zero shows the check runs before any request.
TEST_F(SignIn, OverlongCredentialsAreRefusedWithoutCallingBrain) {
  auto p = process();
  const std::string huge(5 * 1024 * 1024, 'u');
  auto name = brain_login(p->app, {huge, "secret"});
  ASSERT_FALSE(name.ok());
  EXPECT_EQ(name.error().message(), "Brain 账号过长（超过 1024 字节），请检查输入");
  auto password = brain_login(p->app, {"user@example.com", huge});
  ASSERT_FALSE(password.ok());
  EXPECT_EQ(password.error().message(), "Brain 密码过长（超过 1024 字节），请检查输入");
  EXPECT_EQ(brain_.sign_in_count(), 0);
}

TEST_F(SignIn, FaceReauthenticationSavesThePendingAttemptsCredentialsNotTheEmptyForm) {
  auto p = process();
  demand_face(*p);
  // The demand alone must leave no workspace and no saved credentials; both appear only after
  // completion.
  EXPECT_FALSE(workspace_user(*p));  // nothing saved, no workspace yet
  EXPECT_FALSE(saved(*p));

  // Until the fake marks the face check done, the completion's polls would keep waiting.
  brain_.complete_face("face@example.com");
  // The form is empty when the demand came from the silent sign-in at start-up.
  auto r = brain_complete_biometric_login(p->app, {"", ""});
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto j = nlohmann::json::parse(r->text);
  // A completed face sign-in replies without a status key, unlike the password path, which reports
  // "authenticated".
  EXPECT_FALSE(j.contains("status"));
  EXPECT_EQ(j["authentication"]["userId"], "UF777");
  EXPECT_EQ(j["stored_user"]["brainUserId"], "UF777");
  EXPECT_EQ(workspace_user(*p), "UF777");
  // The credentials saved here come from the attempt kept pending by demand_face, since the form
  // passed in was empty.
  auto s = saved(*p);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->brain_user_id, "UF777");
  EXPECT_EQ(s->credentials.username, "face@example.com");
  EXPECT_EQ(s->credentials.password, "pw2");
}

TEST_F(SignIn, CompletionWithoutAPendingAttemptFailsAtOnce) {
  auto p = process();
  auto r = brain_complete_biometric_login(p->app, {"face@example.com", "pw2"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "当前没有待完成人脸认证，请先重新登录 Brain 账号");
  // Without a pending attempt, completion returns before sending a single poll.
  EXPECT_EQ(face_polls(), 0);
}

TEST_F(SignIn, CompletionPollsEveryFiveSecondsAndGivesUpAfterFiveMinutes) {
  auto p = process();
  demand_face(*p);
  auto r = brain_complete_biometric_login(p->app, {"face@example.com", "pw2"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "人脸认证超时，请回到浏览器完成人脸认证后重新尝试");
  // The completion waits five minutes at five-second steps: 300 / 5 + 1 = 61 polls. The
  // SteppingClock makes the waits pass at once.
  EXPECT_EQ(face_polls(), 61);  // at 0, 5, ..., 300 seconds
  // The timeout drops the pending attempt, so a second try fails immediately with the no-attempt
  // message.
  auto again = brain_complete_biometric_login(p->app, {"face@example.com", "pw2"});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "当前没有待完成人脸认证，请先重新登录 Brain 账号");
}

TEST_F(SignIn, CompletionRefusedByBrainDropsThePendingAttempt) {
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  // Empty and whitespace-only bodies give just the status code. A non-blank body is appended after
  // the code, with different punctuation.
  for (const Case& c : std::vector<Case>{{403, "", "人脸认证失败，状态码403"},
                                         {500, " \n", "人脸认证失败，状态码500"},
                                         {404, "gone", "人脸认证失败，状态码:404，返回:gone"}}) {
    auto p = process();
    demand_face(*p);
    // Queues the refusal for the next poll to the completion endpoint.
    brain_.push_response("POST", "/authentication/persona", {c.status, {}, c.body});
    auto r = brain_complete_biometric_login(p->app, {"", ""});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.text);
    // Whatever the refusal, the pending face address is cleared afterwards.
    EXPECT_FALSE(pending_biometric_url(*p->app.state->brain_session));
  }
}

TEST_F(SignIn, StartUpSignsInSilentlyWithSavedCredentialsAfterARestart) {
  {
    auto first = process();
    auto none = brain_bootstrap_auth_state(first->app);
    ASSERT_TRUE(none.ok());
    // The exact dump checks key order and the null values for a folder with nothing saved.
    EXPECT_EQ(
        none->dump(),
        R"({"authenticated":false,"autoLoggedIn":false,"hasSavedCredentials":false,"userId":null,)"
        R"("isConsultant":false,"isReferral":false,"biometricRequired":false,"biometricUrl":null})");
    ASSERT_TRUE(brain_login(first->app, {"user@example.com", "secret"}).ok());
  }
  // A new process on the same folder, finding the credentials saved by the first.
  auto restarted = process();
  auto state = brain_bootstrap_auth_state(restarted->app);
  ASSERT_TRUE(state.ok()) << state.error().message();
  EXPECT_EQ(
      state->dump(),
      R"({"authenticated":true,"autoLoggedIn":true,"hasSavedCredentials":true,"userId":"UX12345",)"
      R"("isConsultant":true,"isReferral":false,"biometricRequired":false,"biometricUrl":null})");
  EXPECT_EQ(workspace_user(*restarted), "UX12345");

  // With the session live, the check reuses it.
  auto live = brain_bootstrap_auth_state(restarted->app);
  ASSERT_TRUE(live.ok());
  // The second check does not sign in again, so autoLoggedIn turns false while authenticated stays
  // true.
  EXPECT_EQ((*live)["autoLoggedIn"], false);
  EXPECT_EQ((*live)["authenticated"], true);
}

// The face account's credentials are saved after completion. On restart, the silent sign-in meets
// the face demand again and reports its address instead of signing in.
TEST_F(SignIn, StartUpMeetingAFaceDemandReportsItsAddress) {
  {
    auto first = process();
    demand_face(*first);
    brain_.complete_face("face@example.com");
    ASSERT_TRUE(brain_complete_biometric_login(first->app, {"", ""}).ok());
  }
  auto restarted = process();
  auto state = brain_bootstrap_auth_state(restarted->app);
  ASSERT_TRUE(state.ok());
  EXPECT_EQ((*state)["authenticated"], false);
  EXPECT_EQ((*state)["hasSavedCredentials"], true);
  EXPECT_EQ((*state)["biometricRequired"], true);
  EXPECT_TRUE((*state)["biometricUrl"].is_string());
}

}  // namespace
}  // namespace zyq::commands
