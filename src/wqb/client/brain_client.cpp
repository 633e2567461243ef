/*
 * Builds the per-operation BRAIN handle from application state and wraps one call in the expiry
 * rule. The handle's time limits are filled into the request, which is sent on a session. On an
 * expired-session answer, one renewed session is obtained and the request is sent once more. The
 * builder runs again for the renewed session so the re-send carries that session's data. The
 * second answer is returned whatever its status.
 */
#include "wqb/client/brain_client.h"

#include "wqb/client/brain_session.h"

namespace zyq {

BrainClient make_brain_client(const AppState& state) {
  // Starts with no workspace user and default call limits.
  return BrainClient{state.brain_api, state.brain_session, std::nullopt};
}

std::string brain_url(const BrainClient& client, std::string_view path) {
  return client.settings.base_url + std::string(path);
}

namespace {

http::Request limited(const BrainClient& client, http::Request request) {
  // A zero limit means unset: the request's own value wins. For example, a request with 60 s keeps
  // 60 s, while one with 0 takes the handle's limit.
  if (request.limits.total_timeout.count() == 0)
    request.limits.total_timeout = client.call_limits.total_timeout;
  if (request.limits.stall_time.count() == 0)
    request.limits.stall_time = client.call_limits.stall_time;
  return request;
}

}  // namespace

Result<BrainResponse> send_with_expiry_rule_on(const BrainClient& client, BrainSessionPtr session,
                                               std::string_view label,
                                               const BrainRequestBuilder& build) {
  ZYQ_TRY(BrainResponse first,
          send_and_read(*session->http_client, limited(client, build(*session)), label));
  if (!is_expired_session_answer(first)) return first;
  ZYQ_TRY(BrainSessionPtr renewed, session_after_expiry(client, session));
  // Only one re-send: if this answer is also expired, it is still returned as is.
  return send_and_read(*renewed->http_client, limited(client, build(*renewed)), label);
}

Result<BrainResponse> send_with_expiry_rule(const BrainClient& client, std::string_view label,
                                            const BrainRequestBuilder& build) {
  ZYQ_TRY(BrainSessionPtr session, session_for_call(client));
  return send_with_expiry_rule_on(client, std::move(session), label, build);
}

}  // namespace zyq
