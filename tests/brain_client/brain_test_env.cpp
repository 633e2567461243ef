/*
 * Builds the shared client test environment. It starts the fake BRAIN and points a BrainClient at
 * its base URL, with a session manager on the manual clock. sign_in logs in with a password and
 * installs the resulting session together with the credentials.
 */
#include "brain_client/brain_test_env.h"

#include <gtest/gtest.h>

#include "wqb/client/auth.h"
#include "wqb/session/session_manager.h"

namespace zyq::testing {

BrainApiConfig test_brain_config(const std::string& base_url) {
  return BrainApiConfig{base_url,
                        "application/json;version=2.0",
                        "application/json;version=4.0",
                        "zh-CN,zh;q=0.9",
                        "no-cache",
                        "no-cache",
                        "https://platform.example.com",
                        "https://platform.example.com/",
                        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
                        "Gecko) Chrome/144.0.0.0 Safari/537.36"};
}

BrainTestEnv::BrainTestEnv() {
  auto started = brain.start();
  // A failed start is only recorded, so the constructor still goes on to build the client.
  EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error().message());
  client = BrainClient{test_brain_config(brain.base_url()), make_brain_session_manager(clock),
                       std::nullopt};
}

void BrainTestEnv::sign_in(const std::string& username, const std::string& password) {
  auto outcome = login_with_password(client.settings, *client.sessions, username, password);
  // An ASSERT inside this helper returns from sign_in only, and the calling test keeps running
  // after the recorded failure.
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  // The login outcome is a variant, and any alternative other than an authenticated session fails
  // here.
  auto* done = std::get_if<BrainLoginAuthenticated>(&*outcome);
  ASSERT_NE(done, nullptr);
  install_brain_session(*client.sessions, done->session, BrainCredentials{username, password});
}

}  // namespace zyq::testing
