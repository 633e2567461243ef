#pragma once
// The synchronisation's view of BRAIN: the alpha-list page and the alpha detail of the
// client bound to the workspace user, with Chinese failure texts for the user.

#include <chrono>

#include "app_service/alphas/alpha_sync.h"
#include "wqb/client/brain_client.h"

namespace zyq::alphas {

// A synchronisation waits on one call at a time, so a dead connection must end long
// before the client's general stall guard would: the next attempt may well succeed.
inline constexpr std::chrono::milliseconds kSyncCallTimeout{60'000};
inline constexpr std::chrono::seconds kSyncCallStallTime{20};

// `client.call_limits` left at zero get the synchronisation's limits above.
AlphaSyncSource brain_alpha_sync_source(BrainClient client);

}  // namespace zyq::alphas
