/*
 * Signs the user in to BRAIN and makes the signed-in account's workspace active. A session is
 * reached by a typed sign-in, by completing a pending face re-authentication, or by the start-up
 * check, which tries the live session and then saved credentials. Each successful path saves the
 * credentials and calls activate_signed_in_workspace. That call first stops and joins every long
 * task when a different account's workspace is open. The answers carry either the token, profile
 * and stored user, or the start-up flags.
 */
#include "commands/auth_commands.h"

#include <variant>

#include "app_state/app_state.h"
#include "base/log.h"
#include "base/white_space.h"
#include "http/headers.h"
#include "notifications/send_event_notification.h"
#include "runtime/json_text.h"
#include "storage/db/workspace_db.h"
#include "storage/keys/brain_credentials.h"
#include "wqb/client/auth.h"
#include "wqb/client/brain_client.h"
#include "wqb/client/brain_http.h"
#include "wqb/client/user_store.h"
#include "wqb/dto/authentication.h"
#include "wqb/dto/user_profile.h"
#include "wqb/session/brain_session.h"
#include "wqb/session/session_manager.h"

namespace zyq::commands {
namespace {

auto log() { return logger("zyq_qorvel_lib::commands::auth"); }

// Only white space at the ends is removed, so spaces inside a password are kept.
BrainLoginInput trimmed(const BrainLoginInput& input) {
  return {std::string(trim_white_space(input.username)),
          std::string(trim_white_space(input.password))};
}

// authentication, profile and stored_user, as members of an object the caller opened.
void write_signed_in_members(const AuthenticatedBrainUser& user, std::string& out) {
  out += "\"authentication\":";
  write_token_info(user.authentication, out);
  out += ",\"profile\":";
  write_user_profile(user.profile, out);
  // No brace is written, because the caller opens and closes the object; brain_login adds a status
  // member first, and the face completion does not.
  write_stored_brain_user(user.stored_user, out, false);
}

nlohmann::ordered_json bootstrap_answer(bool authenticated, bool auto_logged_in, bool has_saved,
                                        const std::optional<std::string>& user_id,
                                        const std::vector<std::string>& permissions,
                                        const std::optional<std::string>& biometric_url) {
  nlohmann::ordered_json j;
  j["authenticated"] = authenticated;
  j["autoLoggedIn"] = auto_logged_in;
  j["hasSavedCredentials"] = has_saved;
  j["userId"] = or_null(user_id);
  j["isConsultant"] = has_permission(permissions, "CONSULTANT");
  j["isReferral"] = has_permission(permissions, "REFERRAL");
  j["biometricRequired"] = biometric_url.has_value();
  j["biometricUrl"] =
      or_null(biometric_url);
  return j;
}

// GET /authentication on the current (or renewed) session, with the expiry rule.
Result<AuthenticationResponseDto> check_live_session(const BrainClient& client) {
  constexpr std::string_view kLabel = "GET /authentication";
  ZYQ_TRY(auto response, send_with_expiry_rule(client, kLabel, [&](const BrainSession&) {
            http::Request req;
            req.method = "GET";
            req.url = brain_url(client, "/authentication");
            return req;
          }));
  // Only a 2xx answer with a readable body counts as a live session. Any other answer fails, and
  // the start-up check then falls back to saved credentials.
  if (response.status < 200 || response.status > 299)
    return make_error("GET /authentication returned error status");
  auto parsed = read_authentication_response(response.body);
  if (!parsed.ok()) return make_error("failed to parse GET /authentication response");
  return parsed;
}

// The silent sign-in with saved credentials; a face re-authentication demand is a failure.
Result<AuthenticatedBrainUser> sign_in_with_saved(App& app, const BrainClient& client,
                                                  const keys::BrainCredentialSecret& saved) {
  const AppStorage& storage = app.state->storage;
  ZYQ_TRY(auto outcome, login_and_store_user(client, storage, saved.username, saved.password));
  // A face demand is the other outcome; here it counts as a failure, so start-up reports the user
  // as not signed in.
  auto* user = std::get_if<AuthenticatedBrainUser>(&outcome);
  if (!user) return make_error("face re-authentication required");
  const std::string& id = user->session->user_id;
  ZYQ_TRY_STATUS(keys::save_brain_credentials(storage, id, saved.username, saved.password));
  ZYQ_TRY_STATUS(activate_signed_in_workspace(app, id));
  return std::move(*user);
}

}  // namespace

// Matches ignoring ASCII case; an empty permission list never matches.
bool has_permission(const std::vector<std::string>& permissions, std::string_view wanted) {
  for (const auto& p : permissions)
    if (http::ascii_iequals(p, wanted)) return true;
  return false;
}


Status activate_signed_in_workspace(App& app, const std::string& brain_user_id) {
  std::optional<std::string> open_user;
  {
    // The open workspace's user is read under the slot lock, and the lock is released before any
    // task is stopped.
    ActiveWorkspaceSlot::Lock lock(*app.state->storage.active_workspace);
    if (lock.usable() && lock.value()) open_user = lock.value()->brain_user_id;
  }
  // Tasks stop only when a different account's workspace is open. Signing in again as the same
  // user, or with no workspace open, leaves them running.
  if (open_user && *open_user != brain_user_id) {
    log()->info("switching BRAIN account: stopping the long tasks of the previous workspace");
    app.tasks.stop_all_and_join();
  }
  // Each run that activation reports as interrupted is sent out as a task-failed notification.
  auto st = activate_brain_workspace(*app.state, brain_user_id, [&app](InterruptedRunNotice run) {
    notifications::send_event_notification(
        *app.state, notifications::TaskFailed{
                        std::move(run.step_name), std::move(run.run_id), std::move(run.dataset_id),
                        std::move(run.neutralization), std::move(run.reason)});
  });
  if (!st.ok()) return make_error(st.error().message());
  return ok_status();
}

Result<JsonText> brain_login(App& app, const BrainLoginInput& raw) {
  const BrainLoginInput input = trimmed(raw);
  // A BRAIN account is an e-mail address; a far longer text is a mistaken paste, which
  // BRAIN would only answer with a failure that reads like a network fault.
  constexpr std::size_t kMaxCredentialBytes = 1024;
  // Sizes are measured in bytes after trimming; exactly 1024 bytes is allowed.
  if (input.username.size() > kMaxCredentialBytes)
    return make_error("Brain 账号过长（超过 1024 字节），请检查输入");
  if (input.password.size() > kMaxCredentialBytes)
    return make_error("Brain 密码过长（超过 1024 字节），请检查输入");
  const BrainClient client = make_brain_client(*app.state);
  ZYQ_TRY(auto outcome,
          login_and_store_user(client, app.state->storage, input.username, input.password));
  // A face demand answers with success, status biometricRequired and the URL; nothing is saved and
  // the active workspace does not change.
  if (auto* demand = std::get_if<BrainLoginBiometricRequired>(&outcome)) {
    nlohmann::ordered_json j;
    j["status"] = "biometricRequired";
    j["biometric_url"] = demand->biometric_url;
    return JsonText::of(j);
  }
  auto& user = std::get<AuthenticatedBrainUser>(outcome);
  const std::string& id = user.session->user_id;
  ZYQ_TRY_STATUS(
      keys::save_brain_credentials(app.state->storage, id, input.username, input.password));
  ZYQ_TRY_STATUS(activate_signed_in_workspace(app, id));
  std::string out = "{\"status\":\"authenticated\",";
  write_signed_in_members(user, out);
  out += '}';
  return JsonText{std::move(out)};
}

Result<JsonText> brain_complete_biometric_login(App& app, const BrainLoginInput& /*form*/) {
  // The form is decoded like the sign-in's but not used: the pending attempt's credentials
  // are the ones that signed in (see the header).
  BrainSessionManager& manager = *app.state->brain_session;
  // The pending attempt is copied out through the manager's state; without one the command fails
  // at once.
  const auto pending = manager.with_state([](BrainSessionState& s) { return s.pending_biometric; });
  if (!pending) return make_error(kNoPendingFaceReauth);

  Clock& clock = *app.clock;
  const auto started = clock.steady_now();
  // Polls the pending URL. 200 or 201 ends the loop. 401 means still waiting, so it retries after
  // kFaceReauthPollInterval until kFaceReauthTimeout has passed. Any other status clears the
  // pending attempt and fails.
  while (true) {
    http::Request req;
    req.method = "POST";
    req.url = pending->biometric_url;
    req.limits.total_timeout = kSignInCallTimeout;
    auto answer = pending->http_client->send(req);
    if (!answer.ok()) return make_error("人脸认证轮询失败:" + answer.error().message());
    const int status = answer->status;
    if (status == 200 || status == 201) break;
    if (status == 401) {
      // The deadline is checked only after a 401 and is measured on the app clock's steady time,
      // so a scaled test clock shortens it too.
      if (clock.steady_now() - started >= kFaceReauthTimeout) {
        clear_pending_biometric(manager);
        return make_error(kFaceReauthTimedOut);
      }
      // The sleep takes the pool's stop token, so a shutdown ends the wait with a failure instead
      // of sitting out the interval.
      if (!clock.sleep_for(kFaceReauthPollInterval, app.pool.stop_token())) {
        return make_error("人脸认证轮询失败:application is shutting down");
      }
      continue;
    }
    clear_pending_biometric(manager);
    // A body that failed to read is treated as empty. The message then shows only the status, and
    // a body with text is quoted after it.
    const std::string text = answer->body_error ? std::string() : answer->body;
    if (trim_white_space(text).empty())
      return make_error("人脸认证失败，状态码" + std::to_string(status));
    return make_error("人脸认证失败，状态码:" + std::to_string(status) + "，返回:" + text);
  }

  const BrainClient client = make_brain_client(*app.state);
  ZYQ_TRY(auto session,
          fetch_authentication_and_profile(client.settings, manager, pending->http_client,
                                           pending->username, pending->password, true));
  ZYQ_TRY(auto user, save_brain_user(client, app.state->storage, session, pending->username,
                                     pending->password));
  const std::string id = user.session->user_id;
  // This path activates the workspace before saving the credentials; brain_login saves them first.
  ZYQ_TRY_STATUS(activate_signed_in_workspace(app, id));
  ZYQ_TRY_STATUS(
      keys::save_brain_credentials(app.state->storage, id, pending->username, pending->password));
  std::string out = "{";
  write_signed_in_members(user, out);
  out += '}';
  return JsonText{std::move(out)};
}

Result<nlohmann::ordered_json> brain_bootstrap_auth_state(App& app) {
  const BrainClient client = make_brain_client(*app.state);
  // A live session wins at once. It reports authenticated but not auto-logged-in, and sets
  // hasSavedCredentials to true without reading storage.
  if (auto live = check_live_session(client); live.ok()) {
    ZYQ_TRY_STATUS(activate_signed_in_workspace(app, live->user.id));
    return bootstrap_answer(true, false, true, live->user.id, live->permissions, std::nullopt);
  }
  // An error while reading saved credentials fails the whole check, unlike a failed silent
  // sign-in.
  ZYQ_TRY(auto saved, keys::load_saved_brain_credentials(app.state->storage));
  // With no saved credentials, every flag is false and there is no user.
  if (!saved) return bootstrap_answer(false, false, false, std::nullopt, {}, std::nullopt);
  // A failed silent sign-in is logged, not returned, so start-up still gets an answer.
  auto signed_in = sign_in_with_saved(app, client, saved->credentials);
  if (signed_in.ok()) {
    const BrainSession& session = *signed_in->session;
    return bootstrap_answer(true, true, true, session.user_id, session.permissions, std::nullopt);
  }
  log()->info("automatic sign-in with saved credentials did not succeed: {}",
              signed_in.error().message());
  // After a failed silent sign-in, the answer keeps hasSavedCredentials true and carries the face
  // URL if the attempt left one pending.
  return bootstrap_answer(false, false, true, std::nullopt, {},
                          pending_biometric_url(*app.state->brain_session));
}

}  // namespace zyq::commands
