#pragma once
// Recording a signed-in BRAIN user in `brain_users` and installing the session: the end
// of every user sign-in, and the three parts its commands answer with.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app_state/app_storage.h"
#include "base/result.h"
#include "json/record.h"
#include "wqb/client/auth.h"
#include "wqb/client/brain_client.h"
#include "wqb/dto/user_profile.h"
#include "wqb/client/brain_session.h"

namespace zyq {

struct BrainTokenInfo {
  std::string user_id;
  double token_expiry_seconds = 0;
  std::vector<std::string> permissions;
};

struct StoredBrainUser {
  std::string brain_user_id;
  std::optional<std::string> email;
  std::optional<std::string> full_name;
  bool approved = false;
  bool verified = false;
  std::vector<std::string> permissions;
  double token_expiry_seconds = 0;
  std::string last_authenticated_at;
  std::string last_synced_at;
};

struct AuthenticatedBrainUser {
  BrainSessionPtr session;
  BrainTokenInfo authentication;
  UserProfileDto profile;
  StoredBrainUser stored_user;
};

using StoredLoginOutcome = std::variant<AuthenticatedBrainUser, BrainLoginBiometricRequired>;

// Password sign-in; when authenticated, the user is stored and the session installed.
Result<StoredLoginOutcome> login_and_store_user(const BrainClient& client,
                                                const AppStorage& storage,
                                                const std::string& username,
                                                const std::string& password);

// Upserts the user's row (never its saved-credential columns), reads it back, then makes
// `session` current with these credentials. Errors carry the failure's own message.
Result<AuthenticatedBrainUser> save_brain_user(const BrainClient& client, const AppStorage& storage,
                                               BrainSessionPtr session, const std::string& username,
                                               const std::string& password);

// {"userId":..,"tokenExpirySeconds":..,"permissions":[..]}
void write_token_info(const BrainTokenInfo& info, std::string& out);

// One member of an enclosing object: [","]"stored_user":{...nine keys...}.
void write_stored_brain_user(const StoredBrainUser& user, std::string& out, bool first_member);

}  // namespace zyq

template <>
struct zyq::json::RecordSpec<zyq::BrainTokenInfo> {
  using R = BrainTokenInfo;
  static constexpr std::string_view name = "BrainTokenInfo";
  static constexpr auto fields =
      std::make_tuple(required_field("userId", &R::user_id),
                      required_field("tokenExpirySeconds", &R::token_expiry_seconds),
                      required_field("permissions", &R::permissions));
};

template <>
struct zyq::json::RecordSpec<zyq::StoredBrainUser> {
  using R = StoredBrainUser;
  static constexpr std::string_view name = "StoredBrainUser";
  static constexpr auto fields = std::make_tuple(
      required_field("brainUserId", &R::brain_user_id), optional_field("email", &R::email),
      optional_field("fullName", &R::full_name), required_field("approved", &R::approved),
      required_field("verified", &R::verified), required_field("permissions", &R::permissions),
      required_field("tokenExpirySeconds", &R::token_expiry_seconds),
      required_field("lastAuthenticatedAt", &R::last_authenticated_at),
      required_field("lastSyncedAt", &R::last_synced_at));
};
