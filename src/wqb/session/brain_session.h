#pragma once
// The session records and their holder live with the client, which needs them for every
// call; this room makes the holder with its sign-in and renewal rules (session_manager.h).

#include <memory>

#include "wqb/client/brain_session.h"

namespace zyq {

// The manager in its empty state, with this room's session source (the set-up step
// stores it in AppState).
std::shared_ptr<BrainSessionManager> make_brain_session_manager(
    std::shared_ptr<Clock> clock = shared_default_clock());

}  // namespace zyq
