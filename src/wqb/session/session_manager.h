#pragma once
// Asking for a usable session, re-login with the kept credentials, and the pending
// face re-authentication.

#include <optional>
#include <string>

#include "base/result.h"
#include "wqb/client/brain_client.h"
#include "wqb/session/brain_session.h"

namespace zyq {

// The current session while more than 300 s of its token remain (any age when it came
// from a face re-authentication); nothing otherwise.
BrainSessionPtr valid_session(BrainSessionManager& manager);

// A valid session, signing in again with the kept credentials when needed. When the
// client is bound to a workspace user, a session of another user is refused.
Result<BrainSessionPtr> authorized_session(const BrainClient& client);

// Signs in again with the stored credentials and installs the new session. Not forcing:
// a session that became valid meanwhile is given instead. Forcing: a session installed
// after `expired` (the one BRAIN refused) is reused, so simultaneous expiries sign in once.
Result<BrainSessionPtr> refresh_session(const BrainClient& client, bool force,
                                        const BrainSessionPtr& expired = nullptr);

std::optional<std::string> pending_biometric_url(BrainSessionManager& manager);
void clear_pending_biometric(BrainSessionManager& manager);

}  // namespace zyq
