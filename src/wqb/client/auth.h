#pragma once
// Password sign-in with BRAIN's face re-authentication demand, and the reading of the
// authentication summary and profile that turns a signed-in client into a session.

#include <memory>
#include <string>
#include <variant>

#include "app_state/brain_api_config.h"
#include "base/result.h"
#include "http/client.h"
#include "wqb/client/brain_session.h"

namespace zyq {

struct BrainLoginAuthenticated {
  BrainSessionPtr session;  // not yet current: the caller installs it
};
struct BrainLoginBiometricRequired {
  std::string biometric_url;
};
using BrainLoginOutcome = std::variant<BrainLoginAuthenticated, BrainLoginBiometricRequired>;

// POST /authentication with Basic credentials on a new client. Errors are the sign-in's
// texts ("账号或密码错误", "账号已被锁定", ...). Never logs or returns the password.
Result<BrainLoginOutcome> login_with_password(const BrainApiConfig& settings,
                                              BrainSessionManager& manager,
                                              const std::string& username,
                                              const std::string& password);

// GET /authentication and GET /users/{id} on `client`; records the credentials.
Result<BrainSessionPtr> fetch_authentication_and_profile(const BrainApiConfig& settings,
                                                         BrainSessionManager& manager,
                                                         std::shared_ptr<http::Client> client,
                                                         const std::string& username,
                                                         const std::string& password,
                                                         bool biometric_session);

// "Basic " + base64(username ":" password), standard alphabet with padding.
std::string basic_authorization(const std::string& username, const std::string& password);

}  // namespace zyq
