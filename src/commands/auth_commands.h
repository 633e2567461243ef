#pragma once
// The three sign-in commands: password sign-in, the end of a face re-authentication and
// the start-up check (live session, else saved credentials). Each successful path ends
// with the activation of the signed-in user's workspace.

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record.h"
#include "runtime/app.h"
#include "runtime/json_text.h"

namespace zyq::commands {

// One of the session's permissions equals `wanted`, ASCII case ignored.
bool has_permission(const std::vector<std::string>& permissions, std::string_view wanted);

struct BrainLoginInput {
  std::string username;
  std::string password;
};

inline constexpr const char* kNoPendingFaceReauth = "当前没有待完成人脸认证，请先重新登录 Brain 账号";
inline constexpr const char* kFaceReauthTimedOut = "人脸认证超时，请回到浏览器完成人脸认证后重新尝试";
inline constexpr std::chrono::seconds kFaceReauthPollInterval{5};
inline constexpr std::chrono::seconds kFaceReauthTimeout{300};

// {"status":"biometricRequired","biometric_url":..} or
// {"status":"authenticated","authentication":..,"profile":..,"stored_user":..}.
Result<JsonText> brain_login(App& app, const BrainLoginInput& input);

// Polls the pending face re-authentication until BRAIN confirms it, then signs in with
// the pending attempt and answers {"authentication","profile","stored_user"}. The
// credentials saved are the pending attempt's: the form sent with this call may be empty
// (the demand can come from the silent sign-in at start-up).
Result<JsonText> brain_complete_biometric_login(App& app, const BrainLoginInput& input);

// The eight keys authenticated, autoLoggedIn, hasSavedCredentials, userId, isConsultant,
// isReferral, biometricRequired, biometricUrl.
Result<nlohmann::ordered_json> brain_bootstrap_auth_state(App& app);

// Makes `brain_user_id`'s workspace the active one. When another account's workspace is
// open, every long task is stopped and joined first, so none of them writes on into the
// workspace of the previous account.
Status activate_signed_in_workspace(App& app, const std::string& brain_user_id);

}  // namespace zyq::commands

// Read through the record layer: an object or the two-element array [username, password].
template <>
struct zyq::json::RecordSpec<zyq::commands::BrainLoginInput> {
  using R = zyq::commands::BrainLoginInput;
  static constexpr std::string_view name = "BrainLoginInput";
  static constexpr auto fields =
      std::make_tuple(required_field("username", &R::username), required_field("password", &R::password));
};
