#pragma once
// The handle every BRAIN operation receives, and the expiry rule around one call.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_state/app_state.h"
#include "app_state/brain_api_config.h"
#include "base/result.h"
#include "http/client.h"
#include "wqb/client/brain_http.h"

namespace zyq {

class BrainSessionManager;
struct BrainSession;

struct BrainClient {
  BrainApiConfig settings;
  std::shared_ptr<BrainSessionManager> sessions;
  // Set by the workspace guard: every session this client obtains (a re-login's too)
  // must belong to this BRAIN user, so work never runs as another user than the one checked.
  std::optional<std::string> workspace_user_id;
  // Applied to every call through this handle (the synchronisation's shorter guard).
  http::CallLimits call_limits{};
};

BrainClient make_brain_client(const AppState& state);

// The URL of `path` on the API base (plain concatenation).
std::string brain_url(const BrainClient& client, std::string_view path);

// Builds the request of one send on the given session (called again for the re-send).
using BrainRequestBuilder = std::function<http::Request(const BrainSession& session)>;

// The expiry rule: session from `authorized_session`, send under `label`; on an expired
// session one forced re-login and one re-send, whose answer is final whatever its status.
// Session and re-login errors come back with their text unchanged.
Result<BrainResponse> send_with_expiry_rule(const BrainClient& client, std::string_view label,
                                            const BrainRequestBuilder& build);

// The same, for callers that already hold the session for the first send.
Result<BrainResponse> send_with_expiry_rule_on(const BrainClient& client,
                                               std::shared_ptr<const BrainSession> session,
                                               std::string_view label,
                                               const BrainRequestBuilder& build);

}  // namespace zyq
