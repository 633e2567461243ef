#pragma once
// The check that the open workspace and the BRAIN session belong to the same user.

#include <string_view>

#include "app_state/app_state.h"
#include "base/result.h"
#include "wqb/client/brain_client.h"

namespace zyq {

inline constexpr const char* kWorkspaceNotReady =
    "当前 Brain 工作区还没有准备好，请先重新验证 Brain 账号";
inline constexpr const char* kWorkspaceUserMismatch =
    "当前 Brain 工作区和登录账号不一致，请重新验证 Brain 账号";

// The workspace user (stored trimmed) against a session user id (trimmed here): same
// length in bytes, equal ignoring ASCII case. Else kWorkspaceUserMismatch.
Status check_workspace_user(std::string_view workspace_user_id, std::string_view session_user_id);

// A client bound to the checked workspace user: every session it obtains later (after a
// re-login too) is checked against that user again.
Result<BrainClient> require_workspace_session(const AppState& state);

}  // namespace zyq
