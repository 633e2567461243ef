#pragma once
// The set-up step: data folder, BRAIN client settings, database key and bootstrap
// database, then the shared AppState (the host registers it as managed state).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_state/app_state.h"
#include "base/result.h"

namespace zyq {

inline constexpr const char* kAppIdentifier = "com.pemrox.zyq-qorvel";

// $XDG_DATA_HOME/<identifier> when XDG_DATA_HOME is an absolute path, else
// <home>/.local/share/<identifier>; fails when no home folder is known.
Result<std::filesystem::path> resolve_app_data_dir(const std::filesystem::path& home_dir);

// A base address from the environment variable `name`, else `fallback`. Only https,
// or plain http to a loopback host, is accepted; one trailing "/" is dropped.
Result<std::string> base_url_setting(const char* name, std::string_view fallback);

// The nine BRAIN client settings (bases from ZYQ_BRAIN_API_BASE, ZYQ_BRAIN_WEB_ORIGIN).
Result<BrainApiConfig> make_brain_api_config();
// The maker-service base (ZYQ_APP_API_BASE), ending in "/api/app".
Result<std::string> make_app_api_base_url();

// Every step after the folder is resolved: create it, key, bootstrap schema, state.
Result<std::shared_ptr<AppState>> setup_app_state_in(const std::filesystem::path& app_data_dir);

// The whole set-up step for the user's home folder.
Result<std::shared_ptr<AppState>> setup_app_state(const std::filesystem::path& home_dir);

}  // namespace zyq
