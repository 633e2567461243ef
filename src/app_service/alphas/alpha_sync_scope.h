#pragma once
// The label of a synchronisation's date scope, shown in the status and the
// completion notification.

#include <optional>
#include <string>

namespace zyq::alphas {

// Bounds exactly as the front end sent them (neither checked nor normalised).
struct AlphaSyncRequest {
  std::optional<std::string> date_created_gte;
  std::optional<std::string> date_created_lte;
};

std::string alpha_sync_scope_label(const AlphaSyncRequest& request);

}  // namespace zyq::alphas
