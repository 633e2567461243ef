#pragma once
// The application updater of this platform: reads a release manifest from an endpoint,
// compares its version with the program's own, downloads the package with progress,
// verifies its minisign signature and the version and platform the signer bound to it,
// unpacks it beside the installed program's folder and swaps it in with one rename, so
// the old program stays whole until the new one is complete. Only a folder of the
// program's own (install_record.h) is replaced. Messages are English; callers wrap them.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_updates/install_record.h"
#include "app_updates/update_manifest.h"
#include "base/result.h"

namespace zyq::app_updates {

// The running program's folder and file name (from /proc/self/exe).
Result<InstallTarget> running_program_target();

// A slow package still arrives; only a silent one is given up.
inline constexpr std::chrono::seconds kPackageStallTime{30};
inline constexpr std::uint64_t kMaxPackageBytes = 512ull << 20;

struct PackageLimits {
  std::chrono::seconds stall_time = kPackageStallTime;  // no byte for this long ends it
  std::uint64_t max_bytes = kMaxPackageBytes;
};

struct UpdaterSettings {
  std::string pubkey;  // standard base64 of a minisign public-key file
  std::string current_version;
  InstallTarget target;
  PackageLimits package;
};

// Called for every piece of the package: its length and the expected total.
using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;
using FinishCallback = std::function<void()>;

class Updater {
 public:
  // Fails on a malformed public key or an empty install target.
  static Result<Updater> build(UpdaterSettings settings, std::vector<std::string> endpoints,
                               std::chrono::milliseconds timeout);

  // A release newer than the current version, or none. Fails when no endpoint answers
  // with a readable manifest within the time-out.
  Result<std::optional<UpdateManifest>> check() const;

  // Downloads, verifies and installs `release` (what check() gave); nothing of the
  // installed program changes unless every step before the swap succeeded. The package
  // must be signed with "version:<release.version>" and "platform:<update_platform_key()>"
  // among the tab-separated fields of its trusted comment. Refused just before the swap
  // when the install folder holds anything its record does not; the caller checks that
  // before the download too, to tell the user why.
  Status download_and_install(const UpdateManifest& release, const ChunkCallback& on_chunk,
                              const FinishCallback& on_finish) const;

 private:
  Updater() = default;
  UpdaterSettings settings_;
  std::vector<std::string> endpoints_;
  std::chrono::milliseconds timeout_{0};
};

// Checks the endpoint list: every entry an absolute https URL, or plain http to a loopback
// host (the manifest port, tests), as every peer of the application.
Status check_endpoints(const std::vector<std::string>& endpoints);

// Starts the installed program in a session of its own with `args`; gives its pid.
Result<int> start_program(const InstallTarget& target, const std::vector<std::string>& args);

}  // namespace zyq::app_updates
