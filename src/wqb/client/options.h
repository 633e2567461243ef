#pragma once
// Which fields the alpha list and the simulations accept: BRAIN's OPTIONS answers.

#include <optional>
#include <string>

#include "app_state/app_state.h"
#include "app_state/brain_api_config.h"
#include "base/result.h"
#include "http/client.h"

namespace zyq {

struct BrainSession;

inline constexpr const char* kSimulationOptionsAccept = "application/json;version=3.0";

// OPTIONS with Accept set to the second Accept value of the settings; not sent.
http::Request build_alpha_list_options_request(const std::string& url,
                                               const BrainApiConfig& settings,
                                               const BrainSession& session);
// OPTIONS with Accept "application/json;version=3.0"; not sent.
http::Request build_simulation_options_request(const std::string& url, const BrainSession& session);

// Command bodies: the response record written back as JSON. Without a user id the
// session's own is asked about; an empty id, "." or ".." is refused before any call.
Result<std::string> brain_get_alpha_list_options(const AppState& state,
                                                 const std::optional<std::string>& user_id);
Result<std::string> brain_get_simulation_options(const AppState& state);

}  // namespace zyq
