/*
 * Builds the shared app state in a fixed order: the data folder is resolved from the environment
 * or the home folder, and the three service base addresses are read and checked before anything
 * touches the disk. The folder is then created, the database key is loaded or made, and the
 * bootstrap schema is applied. Only then is AppState built and given its session manager and the
 * two public keys. Any failing step returns its error and stops the remaining steps.
 */
#include "lib/setup.h"

#include <cstdlib>
#include <system_error>

#include "app_api/envelope.h"
#include "base/private_files.h"
#include "http/url.h"
#include "lib/app_context.h"
#include "storage/db/app_databases.h"
#include "storage/db/bootstrap_db.h"
#include "storage/keys/db_key.h"
#include "wqb/session/brain_session.h"

// ZYQ_DEFAULT_* come from the build settings (src/lib/CMakeLists.txt).

namespace zyq {

namespace fs = std::filesystem;

Result<fs::path> resolve_app_data_dir(const fs::path& home_dir) {
  // An empty or relative XDG_DATA_HOME is ignored. For example, "/data" gives
  // "/data/com.pemrox.zyq-qorvel", while "data" falls through to the home folder.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
    return fs::path(xdg) / kAppIdentifier;
  }
  if (home_dir.empty()) return Error("unknown path");
  return home_dir / ".local" / "share" / kAppIdentifier;
}

Result<std::string> base_url_setting(const char* name, std::string_view fallback) {
  std::string url(fallback);
  // A variable set to the empty string counts as unset, so the build's fallback is used.
  if (const char* value = std::getenv(name); value && *value) url = value;
  if (!url.empty() && url.back() == '/') url.pop_back();
  if (!http::is_https_or_loopback_url(url)) {
    return Error(std::string("setting ") + name + " must be an https address (plain http only " +
                 "for a loopback host): " + url);
  }
  return url;
}

Result<BrainApiConfig> make_brain_api_config() {
  ZYQ_TRY(std::string base, base_url_setting("ZYQ_BRAIN_API_BASE", ZYQ_DEFAULT_BRAIN_API_BASE));
  ZYQ_TRY(std::string origin,
          base_url_setting("ZYQ_BRAIN_WEB_ORIGIN", ZYQ_DEFAULT_BRAIN_WEB_ORIGIN));
  BrainApiConfig config;
  config.base_url = std::move(base);
  config.accept = "application/json;version=2.0";
  config.accept_v4 = "application/json;version=4.0";
  config.accept_language = "zh-CN,zh;q=0.9";
  config.cache_control = "no-cache";
  config.pragma = "no-cache";
  // The referer is built before `origin` is moved into the config; swapping these two lines would
  // make it "/" alone.
  config.referer = origin + "/";
  config.origin = std::move(origin);
  config.user_agent =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/144.0.0.0 Safari/537.36";
  return config;
}

Result<std::string> make_app_api_base_url() {
  return base_url_setting("ZYQ_APP_API_BASE", ZYQ_DEFAULT_APP_API_BASE);
}

Result<std::shared_ptr<AppState>> setup_app_state_in(const fs::path& app_data_dir) {
  // Both address settings are checked first, so a bad environment variable fails before any folder
  // or key is created.
  ZYQ_TRY(auto brain_api, make_brain_api_config());
  ZYQ_TRY(auto app_api_base_url, make_app_api_base_url());

  std::error_code ec = create_private_directories(app_data_dir);
  // If creation reported no error but the path is still not a folder (for example an existing
  // plain file), the not_a_directory message is used as the cause.
  if (ec || !fs::is_directory(app_data_dir)) {
    std::string cause =
        ec ? ec.message() : std::make_error_code(std::errc::not_a_directory).message();
    return Error(cause).context("failed to create app data directory at " + app_data_dir.string());
  }

  ZYQ_TRY(std::string key, keys::load_or_create_db_key(app_data_dir));
  AppStorage storage = make_app_storage(app_data_dir, std::move(key));
  {
    ZYQ_TRY(auto db, open_bootstrap_db(storage));
    ZYQ_TRY_STATUS(apply_bootstrap_schema(db));
  }
  auto state =
      make_app_state(std::move(brain_api), std::move(app_api_base_url), std::move(storage));
  state->brain_session = make_brain_session_manager();
  state->maker_service.rsa_public_key = std::string(app_api::built_in_rsa_public_key());
  state->maker_service.updater_pubkey = updater_public_key();
  return state;
}

Result<std::shared_ptr<AppState>> setup_app_state(const fs::path& home_dir) {
  ZYQ_TRY(auto dir, resolve_app_data_dir(home_dir));
  return setup_app_state_in(dir);
}

}  // namespace zyq
