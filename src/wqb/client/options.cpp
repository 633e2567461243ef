/*
 * Asks BRAIN, by OPTIONS, which fields the alpha list and the simulations accept: each command
 * takes a client from the workspace guard, sends under the expiry rule, requires a 2xx status,
 * then reads the answer into a record and writes that record back as JSON.
 */
#include "wqb/client/options.h"

#include "http/url.h"
#include "wqb/client/brain_client.h"
#include "wqb/client/workspace_guard.h"
#include "wqb/dto/options.h"
#include "wqb/client/brain_session.h"

namespace zyq {

http::Request build_alpha_list_options_request(const std::string& url,
                                               const BrainApiConfig& settings,
                                               const BrainSession&) {
  // The session is not read; the Accept value comes from the settings.
  return http::Request{"OPTIONS", url, {{"Accept", settings.accept_v4}}, ""};
}

http::Request build_simulation_options_request(const std::string& url, const BrainSession&) {
  return http::Request{"OPTIONS", url, {{"Accept", kSimulationOptionsAccept}}, ""};
}

Result<std::string> brain_get_alpha_list_options(const AppState& state,
                                                 const std::optional<std::string>& user_id) {
  ZYQ_TRY(BrainClient client, require_workspace_session(state));
  std::string id;
  // A given id is used even when empty, so the path check below refuses it rather than falling
  // back to the session's id.
  if (user_id) {
    id = *user_id;
  } else {
    // The session is fetched only to learn its user id.
    ZYQ_TRY(BrainSessionPtr session, session_for_call(client));
    id = session->user_id;
  }
  // The label holds the raw id and is built before the check, so its error names the id as given.
  const std::string label = "OPTIONS /users/" + id + "/alphas";
  ZYQ_TRY_STATUS(check_path_id(id, label));
  const std::string url =
      brain_url(client, "/users/" + http::percent_encode_path_segment(id) + "/alphas");
  ZYQ_TRY(BrainResponse response,
          send_with_expiry_rule(client, label, [&](const BrainSession& session) {
            return build_alpha_list_options_request(url, client.settings, session);
          }));
  // Only 2xx passes; the error names the label but neither the status number nor the body.
  if (response.status < 200 || response.status > 299)
    return make_error(label + " returned error status");
  auto parsed = read_alpha_list_options(response.body);
  if (!parsed.ok()) return make_error("failed to parse " + label + " response");
  // The answer is the parsed record written out again, not BRAIN's body as it came.
  return write_alpha_list_options(*parsed);
}

Result<std::string> brain_get_simulation_options(const AppState& state) {
  ZYQ_TRY(BrainClient client, require_workspace_session(state));
  const std::string label = "OPTIONS /simulations";
  const std::string url = brain_url(client, "/simulations");
  ZYQ_TRY(BrainResponse response,
          send_with_expiry_rule(client, label, [&](const BrainSession& session) {
            return build_simulation_options_request(url, session);
          }));
  if (response.status < 200 || response.status > 299)
    return make_error(label + " returned error status");
  auto parsed = read_simulation_options(response.body);
  if (!parsed.ok()) return make_error("failed to parse " + label + " response");
  return write_simulation_options(*parsed);
}

}  // namespace zyq
