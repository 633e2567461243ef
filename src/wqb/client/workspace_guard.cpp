/*
 * Guards BRAIN calls that act on the open workspace. require_workspace_session builds a client and
 * obtains a session for it. It fails unless the workspace user id is ready and matches the
 * session's user. It then binds the client to that user.
 */
#include "wqb/client/workspace_guard.h"

#include "base/white_space.h"
#include "http/headers.h"
#include "wqb/client/brain_session.h"

namespace zyq {

Status check_workspace_user(std::string_view workspace_user_id, std::string_view session_user_id) {
  if (!http::ascii_iequals(workspace_user_id, trim_white_space(session_user_id)))
    return make_error(kWorkspaceUserMismatch);
  return ok_status();
}

Result<BrainClient> require_workspace_session(const AppState& state) {
  BrainClient client = make_brain_client(state);
  // A client without a session manager fails here, before any session is looked up.
  if (!client.sessions) return make_error(kMissingCredentialsForRefresh);
  ZYQ_TRY(BrainSessionPtr session, session_for_call(client));
  const auto workspace_user = state.workspace_user_id->get();
  if (!workspace_user) return make_error(kWorkspaceNotReady);
  ZYQ_TRY_STATUS(check_workspace_user(*workspace_user, session->user_id));
  client.workspace_user_id = *workspace_user;
  return client;
}

}  // namespace zyq
