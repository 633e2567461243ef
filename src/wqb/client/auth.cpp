/*
 * Signs a user in to BRAIN with a password, then turns the signed-in client into a session.
 * login_with_password makes a fresh client and posts Basic credentials. It sorts the answer into a
 * refusal, a face re-authentication demand or success. On a demand, it parks the attempt,
 * including its client and cookies, in the manager's pending state. On success,
 * fetch_authentication_and_profile reads the authentication summary and the user profile on that
 * same client, records the credentials and builds an immutable session that owns the client.
 * Manager state is changed only inside with_state, and only after the network calls have finished.
 */
#include "wqb/client/auth.h"

#include "base/white_space.h"
#include "crypto/base64.h"
#include "http/url.h"
#include "wqb/client/brain_http.h"
#include "wqb/dto/authentication.h"
#include "wqb/dto/user_profile.h"

namespace zyq {

namespace {

constexpr const char* kWrongCredentials = "账号或密码错误";

// Matches only a header value equal to "persona" ignoring ASCII case, so a value with anything
// after the word is not the face mark. The visibility check first rejects values holding control
// bytes.
bool is_persona_mark(std::string_view value) {
  return http::is_visible_ascii_or_tab(value) && http::ascii_iequals(value, "persona");
}

// The face re-authentication address: trimmed Location resolved against the answer's
// URL; only https, or the API base's own scheme and host (loopback tests), is accepted,
// so a forged Location cannot send the user or the attempt's cookies elsewhere.
Result<std::string> biometric_url_from(const BrainApiConfig& settings,
                                       const http::Response& answer) {
  const auto location = http::find_header(answer.headers, "Location");
  if (!location || !http::is_visible_ascii_or_tab(*location) || trim_white_space(*location).empty())
    return make_error("人脸认证链接缺失，请稍后重试");
  const std::string trimmed(trim_white_space(*location));
  auto resolved = http::resolve_url(answer.url, trimmed);
  // When the answer's own URL cannot serve as a base, the Location is tried on its own as an
  // absolute URL.
  if (!resolved.ok()) resolved = http::resolve_url(trimmed, trimmed);
  if (!resolved.ok()) return make_error("failed to resolve biometric authentication url");
  auto target = http::url_origin(*resolved);
  if (!target.ok()) return make_error("failed to resolve biometric authentication url");
  // Any https target is accepted whatever its host.
  if (target->scheme == "https") return *resolved;
  auto base = http::url_origin(settings.base_url);
  if (base.ok() && base->scheme == target->scheme && base->host == target->host &&
      base->port == target->port)
    return *resolved;
  return make_error("人脸认证链接不是安全的 https 地址，请稍后重试");
}

}  // namespace

std::string basic_authorization(const std::string& username, const std::string& password) {
  return "Basic " + crypto::base64_encode(crypto::as_bytes(username + ":" + password));
}

Result<BrainLoginOutcome> login_with_password(const BrainApiConfig& settings,
                                              BrainSessionManager& manager,
                                              const std::string& username,
                                              const std::string& password) {
  // A new client per attempt, so the sign-in starts with an empty cookie jar and its cookies never
  // mix with the current session's client.
  auto built = build_brain_http_client(settings);
  if (!built.ok())
    return make_error("failed to create Brain http client: " + built.error().message());
  std::shared_ptr<http::Client> client = std::move(built).value();

  http::Request request;
  request.method = "POST";
  request.url = settings.base_url + "/authentication";
  // The credentials travel only in this header, which is never logged.
  request.headers.push_back({"Authorization", basic_authorization(username, password)});
  request.limits.total_timeout = kSignInCallTimeout;
  auto sent = client->send(request);
  if (!sent.ok()) return make_error("Brain 登录网络请求失败，请检查网络后重试");
  const http::Response& answer = *sent;

  // A 403 counts as a locked account only when the body was read whole and contains "LOCKED".
  // Every other 403 gets the wrong-credentials text.
  if (answer.status == 403) {
    if (!answer.body_error && answer.body.find("LOCKED") != std::string::npos)
      return make_error("账号已被锁定");
    return make_error(kWrongCredentials);
  }
  if (answer.status == 401) {
    const auto mark = http::find_header(answer.headers, "WWW-Authenticate");
    // A 401 without the persona mark is an ordinary credential refusal.
    if (!mark || !is_persona_mark(*mark)) return make_error(kWrongCredentials);
    ZYQ_TRY(std::string url, biometric_url_from(settings, answer));
    // Reached only after the face URL passed its checks, so a rejected URL leaves the state
    // untouched. The attempt's client is kept so the face step continues with the same cookies,
    // and the current session is dropped.
    manager.with_state([&](BrainSessionState& s) {
      s.current_session.reset();
      s.biometric_session = true;
      s.pending_biometric = PendingBiometricLogin{username, password, url, client};
    });
    return BrainLoginOutcome{BrainLoginBiometricRequired{url}};
  }
  // Any other status outside 2xx, 3xx and 500 included, is reported as wrong credentials.
  if (answer.status < 200 || answer.status > 299) return make_error(kWrongCredentials);
  // The POST body must parse, but its value is discarded: the summary is read again by GET on the
  // same client.
  if (answer.body_error || !read_authentication_response(answer.body).ok())
    return make_error("failed to parse POST /authentication response");

  // false marks a session signed in without a face step. The caller still has to install the
  // returned session.
  ZYQ_TRY(BrainSessionPtr session,
          fetch_authentication_and_profile(settings, manager, client, username, password, false));
  return BrainLoginOutcome{BrainLoginAuthenticated{std::move(session)}};
}

Result<BrainSessionPtr> fetch_authentication_and_profile(const BrainApiConfig& settings,
                                                         BrainSessionManager& manager,
                                                         std::shared_ptr<http::Client> client,
                                                         const std::string& username,
                                                         const std::string& password,
                                                         bool biometric_session) {
  // Joins a prefix and a cause, e.g. "failed to call GET /authentication: GET /authentication
  // returned error status".
  const auto fail = [](const std::string& outer, const std::string& inner) {
    return make_error(outer + inner);
  };
  const std::string auth_outer = "failed to call GET /authentication: ";
  http::Request auth_request;
  auth_request.url = settings.base_url + "/authentication";
  auth_request.limits.total_timeout = kSignInCallTimeout;
  auto auth_sent = client->send(auth_request);
  if (!auth_sent.ok()) return fail(auth_outer, "failed to call GET /authentication");
  // Only 400–599 are treated as errors here. Any other status goes on to parsing the body.
  if (auth_sent->status >= 400 && auth_sent->status <= 599)
    return fail(auth_outer, "GET /authentication returned error status");
  if (auth_sent->body_error)
    return fail(auth_outer, "failed to parse GET /authentication response");
  auto auth = read_authentication_response(auth_sent->body);
  if (!auth.ok()) return fail(auth_outer, "failed to parse GET /authentication response");

  const std::string& user_id = auth->user.id;
  const std::string user_outer = "failed to call GET /users/{user_id}: ";
  const std::string user_label = "GET /users/" + user_id;
  // The id from the summary is refused when empty, "." or ".." before it goes into the path. It is
  // also percent-encoded so that it stays one path segment.
  ZYQ_TRY_STATUS(check_path_id(user_id, user_label));
  http::Request user_request;
  user_request.url = settings.base_url + "/users/" + http::percent_encode_path_segment(user_id);
  user_request.limits.total_timeout = kSignInCallTimeout;
  auto user_sent = client->send(user_request);
  if (!user_sent.ok()) return fail(user_outer, "failed to call GET /users/" + user_id);
  if (user_sent->status >= 400 && user_sent->status <= 599)
    return fail(user_outer, user_label + " returned error status");
  if (user_sent->body_error) return fail(user_outer, "failed to parse " + user_label + " response");
  auto profile = read_user_profile(user_sent->body);
  if (!profile.ok()) return fail(user_outer, "failed to parse " + user_label + " response");

  // Written only after both reads succeed, so a failed fetch leaves stored credentials and any
  // pending face attempt as they were. current_session is not set here.
  manager.with_state([&](BrainSessionState& s) {
    s.stored_credentials = BrainCredentials{username, password};
    s.pending_biometric.reset();
    s.biometric_session = biometric_session;
  });

  auto session = std::make_shared<BrainSession>();
  session->user_id = user_id;
  session->permissions = auth->permissions;
  session->token_expiry_seconds = auth->token.expiry;
  session->profile = std::move(profile).value();
  // Taken from the manager's monotonic clock, so token age can be measured against
  // token_expiry_seconds without wall-clock jumps.
  session->authenticated_at = manager.clock().steady_now();
  // The session takes over the client, and with it the cookies that authenticate every later call.
  session->http_client = std::move(client);
  return BrainSessionPtr(std::move(session));
}

}  // namespace zyq
