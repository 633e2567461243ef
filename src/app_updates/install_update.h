#pragma once
// Installation of an offered update: the offer becomes a release manifest served once
// on a loopback port, the updater reads it from there, downloads, verifies and installs
// the package, and each step of the download is reported as a progress message.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app_updates/latest_version.h"
#include "app_updates/manifest_server.h"
#include "app_updates/updater.h"
#include "base/result.h"

namespace zyq::app_updates {

inline constexpr std::chrono::seconds kUpdaterRequestTimeout{60};

// Receives each progress message as compact JSON: {"event":"Started","data":{"contentLength":n}},
// {"event":"Progress","data":{"chunkLength":n}}, {"event":"Finished"}.
using ProgressSink = std::function<void(const std::string& message)>;

struct InstallSettings {
  std::string pubkey;
  std::string current_version;
  InstallTarget target;
  ManifestServerLimits manifest_limits;
  std::chrono::milliseconds timeout = kUpdaterRequestTimeout;  // the manifest's, not the package's
  PackageLimits package;
};

// "pubDate" for the manifest: an RFC 3339 text or "YYYY-MM-DD HH:MM:SS" (UTC) re-written;
// anything else dropped.
std::optional<std::string> manifest_pub_date(const std::optional<std::string>& text);

// Installs `offer`; errors are the texts the front end shows. A folder that holds more
// than the program installed is refused before anything is fetched.
Status install_update(const AppUpdateMetadata& offer, const InstallSettings& settings,
                      const ProgressSink& progress);

}  // namespace zyq::app_updates
