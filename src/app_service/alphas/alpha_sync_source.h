#pragma once
// The synchronisation's view of BRAIN: the alpha-list page and the alpha detail of the
// client bound to the workspace user.

#include "app_service/alphas/alpha_sync.h"
#include "wqb/client/brain_client.h"

namespace zyq::alphas {

AlphaSyncSource brain_alpha_sync_source(BrainClient client);

}  // namespace zyq::alphas
