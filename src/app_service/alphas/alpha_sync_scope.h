#pragma once
// The label of a synchronisation's date scope, shown in the status and the
// completion notification.

#include <optional>
#include <string>

#include "base/result.h"

namespace zyq::alphas {

// Bounds exactly as the front end sent them (neither checked nor normalised).
struct AlphaSyncRequest {
  std::optional<std::string> date_created_gte;
  std::optional<std::string> date_created_lte;
};

std::string alpha_sync_scope_label(const AlphaSyncRequest& request);

// Refuses a bound that is no date ("YYYY-MM-DD") or date-time with offset: BRAIN would
// answer such a filter with an error, or ignore it and list everything. The Chinese
// text names the bound and shows at most its first 64 bytes.
Status check_alpha_sync_bounds(const AlphaSyncRequest& request);

}  // namespace zyq::alphas
