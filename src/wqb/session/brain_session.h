#pragma once
// The one BRAIN session of the application and its holder.
//
// Sessions are immutable and shared: a replaced session stays usable by the tasks that
// hold it. The manager keeps two locks: `state` (short steps only, never across a network
// call) and `refresh` (one re-login at a time, always taken before `state`).

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "http/client.h"
#include "wqb/dto/user_profile.h"

namespace zyq {

struct BrainCredentials {
  std::string username;
  std::string password;
};

struct BrainSession {
  std::string user_id;  // as BRAIN sent it
  std::vector<std::string> permissions;
  double token_expiry_seconds = 0;  // remaining lifetime when the session was made
  UserProfileDto profile;
  std::chrono::milliseconds authenticated_at{0};  // monotonic clock of the manager
  std::shared_ptr<http::Client> http_client;      // carries BRAIN's session cookies
};

using BrainSessionPtr = std::shared_ptr<const BrainSession>;

struct PendingBiometricLogin {
  std::string username;
  std::string password;
  std::string biometric_url;
  std::shared_ptr<http::Client> http_client;  // the attempt's cookies
};

struct BrainSessionState {
  std::optional<BrainCredentials> stored_credentials;
  std::optional<PendingBiometricLogin> pending_biometric;
  BrainSessionPtr current_session;
  bool biometric_session = false;
};

class BrainSessionManager {
 public:
  static constexpr double kRefreshMarginSeconds = 300.0;

  explicit BrainSessionManager(std::shared_ptr<Clock> clock = shared_default_clock())
      : clock_(std::move(clock)) {}
  BrainSessionManager(const BrainSessionManager&) = delete;
  BrainSessionManager& operator=(const BrainSessionManager&) = delete;

  // Runs f(state&) under the session lock; f must not wait for anything.
  template <class F>
  decltype(auto) with_state(F&& f) {
    std::lock_guard lock(state_mu_);
    return std::forward<F>(f)(state_);
  }

  std::mutex& refresh_lock() { return refresh_mu_; }
  Clock& clock() const { return *clock_; }

 private:
  std::shared_ptr<Clock> clock_;
  std::mutex state_mu_;
  BrainSessionState state_;
  std::mutex refresh_mu_;
};

// The manager in its empty state (the set-up step stores it in AppState).
std::shared_ptr<BrainSessionManager> make_brain_session_manager(
    std::shared_ptr<Clock> clock = shared_default_clock());

}  // namespace zyq
