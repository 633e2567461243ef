/*
 * Decides whether the stored session is still usable, hands it out, and signs in again with the
 * stored credentials when it is not. Callers go through authorized_session, which checks the state
 * first and falls back to refresh_session; refresh_session serialises sign-ins on the manager's
 * refresh lock and checks the state again once it holds the lock. SessionRules offers the same two
 * paths to the client through BrainSessionSource. Every read or change of the session state in
 * this file happens inside with_state.
 */
#include "wqb/session/session_manager.h"

#include <algorithm>

#include "base/white_space.h"
#include "wqb/client/auth.h"
#include "wqb/client/workspace_guard.h"

namespace zyq {

namespace {

// The client's way to this room's rules.
class SessionRules final : public BrainSessionSource {
 public:
  Result<BrainSessionPtr> authorized(const BrainClient& client) const override {
    return authorized_session(client);
  }
  // Forces a new sign-in unless a session newer than `expired` is already installed, then passes
  // through the usual checks, the workspace user check included.
  Result<BrainSessionPtr> renewed(const BrainClient& client,
                                  const BrainSessionPtr& expired) const override {
    ZYQ_TRY_STATUS(refresh_session(client, /*force=*/true, expired));
    return authorized_session(client);
  }
};

}  // namespace

std::shared_ptr<BrainSessionManager> make_brain_session_manager(std::shared_ptr<Clock> clock) {
  // One stateless rules object is shared by every manager made here.
  static const auto rules = std::make_shared<const SessionRules>();
  return std::make_shared<BrainSessionManager>(std::move(clock), rules);
}

BrainSessionPtr valid_session(BrainSessionManager& manager) {
  const auto now = manager.clock().steady_now();
  return manager.with_state([&](BrainSessionState& s) -> BrainSessionPtr {
    if (!s.current_session) return nullptr;
    if (s.biometric_session) return s.current_session;
    // Negative expiries and negative elapsed times are clamped to zero; the tick count is divided
    // by 1000 to give seconds. Example: a 3600 s token used for 3400 s has 200 s left, which is
    // not above the 300 s margin, so nullptr is returned.
    const double lifetime = std::max(0.0, s.current_session->token_expiry_seconds);
    const double elapsed = std::max(
        0.0, static_cast<double>((now - s.current_session->authenticated_at).count()) / 1000.0);
    if (BrainSessionManager::kRefreshMarginSeconds < lifetime - elapsed) return s.current_session;
    return nullptr;
  });
}

namespace {

Result<BrainSessionPtr> checked_for_workspace(const BrainClient& client, BrainSessionPtr session) {
  // Unbound clients skip the check; for a bound client the check's error is returned instead of
  // the session.
  if (client.workspace_user_id)
    ZYQ_TRY_STATUS(check_workspace_user(*client.workspace_user_id, session->user_id));
  return session;
}

}  // namespace

Result<BrainSessionPtr> authorized_session(const BrainClient& client) {
  if (BrainSessionPtr session = valid_session(*client.sessions))
    return checked_for_workspace(client, std::move(session));
  ZYQ_TRY(BrainSessionPtr session, refresh_session(client, /*force=*/false));
  return checked_for_workspace(client, std::move(session));
}

Result<BrainSessionPtr> refresh_session(const BrainClient& client, bool force,
                                        const BrainSessionPtr& expired) {
  BrainSessionManager& manager = *client.sessions;
  // Held for the whole sign-in, so concurrent refreshes wait and then find the newly installed
  // session in the check just below.
  std::lock_guard refresh(manager.refresh_lock());
  if (BrainSessionPtr current = valid_session(manager)) {
    // Not forcing: another task renewed it while this one waited. Forcing: a session
    // newer than the refused one was installed meanwhile.
    if (!force || (expired && current != expired)) return current;
  }
  // Copied out of the state so the password sign-in runs outside with_state.
  const auto credentials =
      manager.with_state([](BrainSessionState& s) { return s.stored_credentials; });
  if (!credentials) return make_error(kMissingCredentialsForRefresh);

  ZYQ_TRY(
      BrainLoginOutcome outcome,
      login_with_password(client.settings, manager, credentials->username, credentials->password));
  // A sign-in that demands face verification cannot finish here, so the refresh fails and installs
  // nothing.
  if (std::holds_alternative<BrainLoginBiometricRequired>(outcome))
    return make_error(kFaceReauthRequired);
  BrainSessionPtr session = std::get<BrainLoginAuthenticated>(std::move(outcome)).session;
  // Installed while the refresh lock is still held, so waiting refreshes see it as soon as they
  // take the lock.
  manager.with_state([&](BrainSessionState& s) { s.current_session = session; });
  return session;
}

std::optional<std::string> pending_biometric_url(BrainSessionManager& manager) {
  return manager.with_state([](BrainSessionState& s) -> std::optional<std::string> {
    if (!s.pending_biometric) return std::nullopt;
    return s.pending_biometric->biometric_url;
  });
}

void clear_pending_biometric(BrainSessionManager& manager) {
  manager.with_state([](BrainSessionState& s) { s.pending_biometric.reset(); });
}

}  // namespace zyq
