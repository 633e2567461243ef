// Sign-in, face re-authentication, validity margin, expiry rule and single re-login.

#include <gtest/gtest.h>

#include <thread>

#include "brain_client/brain_test_env.h"
#include "wqb/client/auth.h"
#include "wqb/client/workspace_guard.h"
#include "wqb/session/session_manager.h"

namespace zyq {
namespace {

using fake_brain::CannedResponse;
using testing::BrainTestEnv;

http::Request get(const BrainSession&, const std::string& url) {
  return http::Request{"GET", url, {}, ""};
}

TEST(SignIn, OutcomesByAnswer) {
  struct Row {
    std::string name;
    std::optional<CannedResponse> answer;  // none: the fake's own behaviour
    std::string password;
    std::string expected_error;  // empty: authenticated
  };
  const std::vector<Row> rows{
      {"accepted", std::nullopt, "secret", ""},
      {"wrong password", std::nullopt, "nope", "账号或密码错误"},
      {"locked", CannedResponse{403, {}, R"({"detail":"ACCOUNT_LOCKED"})"}, "secret",
       "账号已被锁定"},
      {"locked in small letters", CannedResponse{403, {}, "locked"}, "secret", "账号或密码错误"},
      {"server error", CannedResponse{500, {}, "boom"}, "secret", "账号或密码错误"},
      {"persona with parameters",
       CannedResponse{401, {{"WWW-Authenticate", "persona realm=x"}}, ""}, "secret",
       "账号或密码错误"},
      {"persona without location", CannedResponse{401, {{"WWW-Authenticate", "PERSONA"}}, ""},
       "secret", "人脸认证链接缺失，请稍后重试"},
      {"persona to a foreign plain http host",
       CannedResponse{
           401, {{"WWW-Authenticate", "Persona"}, {"Location", "http://evil.example/x"}}, ""},
       "secret", "人脸认证链接不是安全的 https 地址，请稍后重试"},
      {"accepted but empty object", CannedResponse{201, {}, "{}"}, "secret",
       "failed to parse POST /authentication response"},
      {"accepted but empty body", CannedResponse{200, {}, ""}, "secret",
       "failed to parse POST /authentication response"},
  };
  for (const auto& row : rows) {
    BrainTestEnv env;
    if (row.answer) env.brain.push_response("POST", "/authentication", *row.answer);
    auto r = login_with_password(env.client.settings, *env.client.sessions, "user@example.com",
                                 row.password);
    if (row.expected_error.empty()) {
      ASSERT_TRUE(r.ok()) << row.name << ": " << r.error().message();
      auto* done = std::get_if<BrainLoginAuthenticated>(&*r);
      ASSERT_NE(done, nullptr) << row.name;
      EXPECT_EQ(done->session->user_id, "UX12345");
      EXPECT_EQ(done->session->permissions, std::vector<std::string>{"CONSULTANT"});
      EXPECT_DOUBLE_EQ(done->session->token_expiry_seconds, 14400.0);
      EXPECT_EQ(done->session->profile.id, "UX12345");
      const auto state = env.client.sessions->with_state([](BrainSessionState& s) { return s; });
      EXPECT_TRUE(state.stored_credentials.has_value());
      EXPECT_FALSE(state.current_session);  // the caller installs it
    } else {
      ASSERT_FALSE(r.ok()) << row.name;
      EXPECT_EQ(r.error().message(), row.expected_error) << row.name;
      for (const auto& part : r.error().chain())
        EXPECT_EQ(part.find(row.password), std::string::npos);
    }
  }
}

TEST(SignIn, FaceReauthenticationThenCompletion) {
  BrainTestEnv env;
  env.brain.set_face_required("user@example.com", true);
  auto r =
      login_with_password(env.client.settings, *env.client.sessions, "user@example.com", "secret");
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto* pending = std::get_if<BrainLoginBiometricRequired>(&*r);
  ASSERT_NE(pending, nullptr);
  // A relative Location is resolved against the sign-in answer's URL.
  EXPECT_EQ(
      pending->biometric_url.rfind(env.brain.base_url() + "/authentication/persona?inquiry=", 0),
      0u)
      << pending->biometric_url;
  EXPECT_EQ(pending_biometric_url(*env.client.sessions), pending->biometric_url);
  auto state = env.client.sessions->with_state([](BrainSessionState& s) { return s; });
  EXPECT_TRUE(state.biometric_session);
  EXPECT_FALSE(state.stored_credentials);
  ASSERT_TRUE(state.pending_biometric);

  // Not yet done: the confirmation answers 401; after the face check it answers 201.
  const http::Request confirm{"POST", pending->biometric_url, {}, ""};
  auto early = state.pending_biometric->http_client->send(confirm);
  ASSERT_TRUE(early.ok());
  EXPECT_EQ(early->status, 401);
  env.brain.complete_face("user@example.com");
  auto done = state.pending_biometric->http_client->send(confirm);
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(done->status, 201);

  auto session = fetch_authentication_and_profile(env.client.settings, *env.client.sessions,
                                                  state.pending_biometric->http_client,
                                                  "user@example.com", "secret", true);
  ASSERT_TRUE(session.ok()) << session.error().message();
  install_brain_session(*env.client.sessions, *session, {"user@example.com", "secret"});
  // A face-verified session is not renewed because of its age.
  env.clock->advance(std::chrono::hours(10));
  EXPECT_EQ(valid_session(*env.client.sessions), *session);
  EXPECT_FALSE(pending_biometric_url(*env.client.sessions));
}

TEST(SignIn, ProfileAndSummaryFailuresNameTheirCall) {
  struct Row {
    std::string method_path;
    CannedResponse answer;
    std::string expected;
  };
  const std::vector<Row> rows{
      {"GET /authentication",
       {401, {}, ""},
       "failed to call GET /authentication: GET /authentication returned error status"},
      {"GET /authentication",
       {204, {}, ""},
       "failed to call GET /authentication: failed to parse GET /authentication response"},
      {"GET /users/UX12345",
       {500, {}, ""},
       "failed to call GET /users/{user_id}: GET /users/UX12345 returned error status"},
      {"GET /users/UX12345",
       {200, {}, R"({"id":"UX12345"})"},
       "failed to call GET /users/{user_id}: failed to parse GET /users/UX12345 response"},
  };
  for (const auto& row : rows) {
    BrainTestEnv env;
    const auto space = row.method_path.find(' ');
    env.brain.push_response(row.method_path.substr(0, space), row.method_path.substr(space + 1),
                            row.answer);
    auto r = login_with_password(env.client.settings, *env.client.sessions, "user@example.com",
                                 "secret");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), row.expected);
    EXPECT_FALSE(
        env.client.sessions->with_state([](BrainSessionState& s) { return s.stored_credentials; }));
  }
}

TEST(ValidSession, MarginOf300Seconds) {
  BrainTestEnv env;
  env.brain.set_token_expiry(300.5);
  env.sign_in();
  EXPECT_TRUE(valid_session(*env.client.sessions));
  env.clock->advance(std::chrono::milliseconds(600));
  EXPECT_FALSE(valid_session(*env.client.sessions));

  env.brain.set_token_expiry(300.0);
  env.sign_in();
  EXPECT_FALSE(valid_session(*env.client.sessions));
  // Every authorized_session then signs in again and uses the new session untested.
  const int before = env.brain.sign_in_count();
  auto s = authorized_session(env.client);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(env.brain.sign_in_count(), before + 1);
}

TEST(RefreshSession, WithoutCredentialsFails) {
  BrainTestEnv env;
  auto r = authorized_session(env.client);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "missing Brain credentials for automatic refresh");
  clear_pending_biometric(*env.client.sessions);
  EXPECT_FALSE(pending_biometric_url(*env.client.sessions));
}

TEST(RefreshSession, FaceDemandOnReloginGivesTheFixedSentence) {
  BrainTestEnv env;
  env.sign_in();
  env.brain.set_face_required("user@example.com", true);
  auto r = refresh_session(env.client, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), kFaceReauthRequired);
  EXPECT_TRUE(pending_biometric_url(*env.client.sessions));
  EXPECT_FALSE(valid_session(*env.client.sessions));
}

TEST(ExpiryRule, OneReloginOneResendAndTheSecondAnswerIsFinal) {
  struct Row {
    std::string name;
    std::vector<CannedResponse> answers;  // pushed for GET /data-sets
    int expected_sends;
    int expected_sign_ins;  // after the first
    std::uint16_t final_status;
  };
  const std::vector<Row> rows{
      {"401 then 200", {{401, {}, ""}, {200, {}, "{}"}}, 2, 1, 200},
      {"401 twice", {{401, {}, ""}, {401, {}, ""}, {200, {}, "{}"}}, 2, 1, 401},
      {"403 with credentials text",
       {{403, {}, "Incorrect authentication credentials."}, {200, {}, "{}"}},
       2,
       1,
       200},
      {"403 other", {{403, {}, "LOCKED"}, {200, {}, "{}"}}, 1, 0, 403},
      {"403 capitals", {{403, {}, "AUTHENTICATION CREDENTIALS"}}, 1, 0, 403},
  };
  for (const auto& row : rows) {
    BrainTestEnv env;
    env.sign_in();
    for (const auto& a : row.answers) env.brain.push_response("GET", "/data-sets", a);
    const std::string url = env.brain.base_url() + "/data-sets";
    auto r = send_with_expiry_rule(env.client, "GET /data-sets",
                                   [&](const BrainSession& s) { return get(s, url); });
    ASSERT_TRUE(r.ok()) << row.name << ": " << r.error().message();
    EXPECT_EQ(r->status, row.final_status) << row.name;
    EXPECT_EQ(env.brain.count("GET", "/data-sets"), row.expected_sends) << row.name;
    EXPECT_EQ(env.brain.sign_in_count(), 1 + row.expected_sign_ins) << row.name;
  }
}

TEST(ExpiryRule, SessionExpiredOnTheServerIsRenewedAndResentOnTheNewCookies) {
  BrainTestEnv env;
  env.sign_in();
  env.brain.expire_all_sessions();
  const std::string url = env.brain.base_url() + "/competitions/challenge";
  auto r = send_with_expiry_rule(env.client, "GET /competitions/challenge",
                                 [&](const BrainSession& s) { return get(s, url); });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(env.brain.sign_in_count(), 2);
}

TEST(ExpiryRule, ReloginFailureEndsTheCallWithItsText) {
  BrainTestEnv env;
  env.sign_in();
  env.brain.expire_all_sessions();
  env.brain.push_response("POST", "/authentication", {401, {}, ""});
  const std::string url = env.brain.base_url() + "/data-sets";
  auto r = send_with_expiry_rule(env.client, "GET /data-sets",
                                 [&](const BrainSession& s) { return get(s, url); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "账号或密码错误");
}

TEST(ExpiryRule, ConcurrentExpiriesSignInOnce) {
  BrainTestEnv env;
  env.sign_in();
  env.brain.expire_all_sessions();
  const std::string url = env.brain.base_url() + "/data-sets";
  constexpr int kTasks = 8;
  std::vector<std::thread> tasks;
  std::vector<int> statuses(kTasks, 0);
  for (int i = 0; i < kTasks; ++i) {
    tasks.emplace_back([&, i] {
      auto r = send_with_expiry_rule(env.client, "GET /data-sets",
                                     [&](const BrainSession& s) { return get(s, url); });
      statuses[i] = r.ok() ? r->status : -1;
    });
  }
  for (auto& t : tasks) t.join();
  for (int s : statuses) EXPECT_EQ(s, 200);
  EXPECT_EQ(env.brain.sign_in_count(), 2);  // the first sign-in and one re-login
}

TEST(WorkspaceGuard, ComparesTrimmedIdsIgnoringAsciiCaseOnly) {
  struct Row {
    std::string workspace;
    std::string session;
    bool ok;
  };
  const std::vector<Row> rows{
      {"UX12345", "  ux12345\t", true},
      {"UX12345", "UX1234", false},
      {"\xC3\x89"
       "X",
       "\xC3\xA9"
       "X",
       false},  // É and é differ byte for byte
      {"ab", "AB", true},
  };
  for (const auto& row : rows)
    EXPECT_EQ(check_workspace_user(row.workspace, row.session).ok(), row.ok) << row.session;
  auto refused = check_workspace_user("UX12345", "UX1234");
  EXPECT_EQ(refused.error().message(), kWorkspaceUserMismatch);
}

TEST(WorkspaceGuard, BoundClientRefusesASessionOfAnotherUserAfterRelogin) {
  BrainTestEnv env;
  fake_brain::FakeAccount other{"other@example.com", "pw2", "OTHER1"};
  env.brain.add_account(other);
  env.sign_in();
  BrainClient bound = env.client;
  bound.workspace_user_id = "UX12345";
  ASSERT_TRUE(authorized_session(bound).ok());
  // Another user signs in meanwhile; the bound client's next session is refused.
  env.sign_in("other@example.com", "pw2");
  auto r = authorized_session(bound);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), kWorkspaceUserMismatch);
}

}  // namespace
}  // namespace zyq
