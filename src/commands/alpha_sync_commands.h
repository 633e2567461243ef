#pragma once
// The alpha synchronisation commands and the library's start-up state.

#include <nlohmann/json.hpp>

#include "app_service/alphas/alpha_sync_scope.h"
#include "base/result.h"
#include "json/record.h"
#include "runtime/app.h"

template <>
struct zyq::json::RecordSpec<zyq::alphas::AlphaSyncRequest> {
  using R = zyq::alphas::AlphaSyncRequest;
  static constexpr std::string_view name = "AlphaSyncRequest";
  static constexpr auto fields = std::make_tuple(optional_field("dateCreatedGte", &R::date_created_gte),
                                                 optional_field("dateCreatedLte", &R::date_created_lte));
};

namespace zyq::commands {

// Starts a synchronisation (or answers the running one's status unchanged).
Result<nlohmann::ordered_json> brain_sync_all_alphas(App& app, const alphas::AlphaSyncRequest& request);

// A copy of the synchronisation status; never fails.
Result<nlohmann::ordered_json> brain_get_alpha_sync_status(App& app);

// {"alphaCount": n, "requiresInitialSync": n == 0} of the active workspace, and
// "movedAsideNotice" once after a database was moved aside as unreadable.
Result<nlohmann::ordered_json> brain_get_alpha_bootstrap_state(App& app);

}  // namespace zyq::commands
