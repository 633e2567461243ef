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
#include "base/result.h"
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

struct BrainClient;

// The session room's refusals, which calls pass on unchanged.
inline constexpr const char* kMissingCredentialsForRefresh =
    "missing Brain credentials for automatic refresh";
inline constexpr const char* kFaceReauthRequired =
    "Brain 当前账号需要重新完成人脸认证，请回到登录页面完成认证后再继续";

// What a call needs of the session room, which sits above the client: a usable session,
// and a renewed one after BRAIN refused `expired`. The session room gives every manager
// it makes its implementation (make_brain_session_manager).
class BrainSessionSource {
 public:
  virtual ~BrainSessionSource() = default;
  virtual Result<BrainSessionPtr> authorized(const BrainClient& client) const = 0;
  virtual Result<BrainSessionPtr> renewed(const BrainClient& client,
                                          const BrainSessionPtr& expired) const = 0;
};

class BrainSessionManager {
 public:
  static constexpr double kRefreshMarginSeconds = 300.0;

  explicit BrainSessionManager(std::shared_ptr<Clock> clock = shared_default_clock(),
                               std::shared_ptr<const BrainSessionSource> source = nullptr)
      : clock_(std::move(clock)), source_(std::move(source)) {}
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
  const BrainSessionSource* source() const { return source_.get(); }

 private:
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<const BrainSessionSource> source_;
  std::mutex state_mu_;
  BrainSessionState state_;
  std::mutex refresh_mu_;
};

// A valid session for one call of `client` (signing in again when needed), through the
// manager's session source.
Result<BrainSessionPtr> session_for_call(const BrainClient& client);
// One forced renewal after BRAIN refused `expired`, then a valid session.
Result<BrainSessionPtr> session_after_expiry(const BrainClient& client,
                                             const BrainSessionPtr& expired);

// Makes `session` current with its credentials and drops any pending face
// re-authentication (the last step of a user sign-in).
void install_brain_session(BrainSessionManager& manager, BrainSessionPtr session,
                           BrainCredentials credentials);

}  // namespace zyq
