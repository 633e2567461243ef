/*
 * Routes a call's session requests to the manager's session source, and installs a finished
 * sign-in's session. Both lookups fail with the same text when the handle has no manager or the
 * manager has no source. Installing replaces the current session and credentials and clears any
 * pending face attempt under the state lock. It does not change biometric_session.
 */
#include "wqb/client/brain_session.h"

#include "wqb/client/brain_client.h"

namespace zyq {
namespace {

constexpr const char* kNoSessionSource = "no Brain session source";

}  // namespace

Result<BrainSessionPtr> session_for_call(const BrainClient& client) {
  if (!client.sessions || !client.sessions->source()) return make_error(kNoSessionSource);
  return client.sessions->source()->authorized(client);
}

Result<BrainSessionPtr> session_after_expiry(const BrainClient& client,
                                             const BrainSessionPtr& expired) {
  if (!client.sessions || !client.sessions->source()) return make_error(kNoSessionSource);
  return client.sessions->source()->renewed(client, expired);
}

void install_brain_session(BrainSessionManager& manager, BrainSessionPtr session,
                           BrainCredentials credentials) {
  manager.with_state([&](BrainSessionState& s) {
    s.current_session = std::move(session);
    s.stored_credentials = std::move(credentials);
    s.pending_biometric.reset();
  });
}

}  // namespace zyq
