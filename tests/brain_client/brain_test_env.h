#pragma once
// A fake BRAIN on loopback, client settings pointing at it and a session manager on a
// manual clock, shared by the client tests.

#include <memory>
#include <string>

#include "app_state/brain_api_config.h"
#include "base/clock.h"
#include "fake_brain/fake_brain.h"
#include "wqb/client/brain_client.h"
#include "wqb/session/brain_session.h"

namespace zyq::testing {

BrainApiConfig test_brain_config(const std::string& base_url);

struct BrainTestEnv {
  BrainTestEnv();
  fake_brain::FakeBrain brain;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  BrainClient client;

  // Signs the default account in and installs the session (as a user sign-in does).
  void sign_in(const std::string& username = "user@example.com",
               const std::string& password = "secret");
};

}  // namespace zyq::testing
