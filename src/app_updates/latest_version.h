#pragma once
// The latest-version query of the maker service and the update offer made from it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app_api/envelope.h"
#include "base/result.h"
#include "json/record.h"

namespace zyq::app_updates {

inline constexpr std::string_view kLatestVersionPath = "/versionConfig/queryLatestVersion";
// The service's value of "isForceUpdate" that marks a forced update.
inline constexpr std::int64_t kForcedUpdateFlag = 2;

// The key of this build's entry in the offer's "platforms" ("linux-x86_64", ...).
std::string_view update_platform_key();

struct LatestVersionPlatform {
  std::string url;
  std::optional<std::string> signature;
};

struct LatestVersionConfig {
  std::optional<std::int64_t> version_id;
  std::string version;
  std::optional<std::string> pub_date;
  std::optional<std::string> description;
  std::optional<std::int64_t> is_force_update;
  std::optional<std::map<std::string, LatestVersionPlatform>> platforms;
};

// The offer: the answer of fetch_app_update and the argument of install_app_update.
struct AppUpdateMetadata {
  std::string current_version;
  std::string version;
  std::string notes;
  std::optional<std::string> pub_date;
  bool is_force_update = false;
  std::optional<std::string> download_url;
  std::optional<std::string> signature;
};

struct VersionTriple {
  std::uint32_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const VersionTriple&) const = default;
};

// Trimmed, split at ".", pieces that are not a plain unsigned 32-bit number skipped;
// missing parts are 0. Never fails.
VersionTriple parse_version_triple(std::string_view text);

// The publication-time forms the service writes: RFC 3339, or "YYYY-MM-DD HH:MM:SS" in
// UTC. Written again in its own offset, so re-writing never leaves the year range.
std::optional<std::string> rewrite_pub_date(std::string_view trimmed);

// Trimmed; an RFC 3339 text or "YYYY-MM-DD HH:MM:SS" (UTC) re-written in RFC 3339 with
// its own offset; any other text kept as trimmed; empty gives none.
std::optional<std::string> normalize_pub_date(const std::optional<std::string>& text);

// The offer for `reply`, or none when its version is not newer than `current_version`
// or it has no download for `platform_key`: an offer this build cannot install is not
// made (a forced one would lock the window for nothing).
std::optional<AppUpdateMetadata> make_update_offer(const LatestVersionConfig& reply,
                                                   std::string_view current_version,
                                                   std::string_view platform_key);

// Asks the service; none when there is no newer version for this platform.
Result<std::optional<AppUpdateMetadata>> fetch_latest_update(
    const app_api::AppApiSettings& settings, std::string_view current_version,
    std::string_view platform_key);

}  // namespace zyq::app_updates

namespace zyq::json {

template <>
struct RecordSpec<app_updates::LatestVersionPlatform> {
  using R = app_updates::LatestVersionPlatform;
  static constexpr std::string_view name = "LatestVersionPlatform";
  static constexpr auto fields =
      std::make_tuple(required_field("url", &R::url), optional_field("signature", &R::signature));
};

template <>
struct RecordSpec<app_updates::LatestVersionConfig> {
  using R = app_updates::LatestVersionConfig;
  static constexpr std::string_view name = "LatestVersionConfig";
  static constexpr auto fields = std::make_tuple(
      optional_field("versionId", &R::version_id), required_field("version", &R::version),
      optional_field("pubDate", &R::pub_date), optional_field("description", &R::description),
      optional_field("isForceUpdate", &R::is_force_update),
      optional_field("platforms", &R::platforms));
};

template <>
struct RecordSpec<app_updates::AppUpdateMetadata> {
  using R = app_updates::AppUpdateMetadata;
  static constexpr std::string_view name = "AppUpdateMetadata";
  static constexpr auto fields = std::make_tuple(
      required_field("currentVersion", &R::current_version), required_field("version", &R::version),
      required_field("notes", &R::notes), optional_field("pubDate", &R::pub_date),
      required_field("isForceUpdate", &R::is_force_update),
      optional_field("downloadUrl", &R::download_url), optional_field("signature", &R::signature));
};

}  // namespace zyq::json
