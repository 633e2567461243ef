#pragma once
// The application's embedded configuration: identity, the two windows and the
// updater settings. Constants only; hosts read it to build their windows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/setup.h"  // kAppIdentifier

namespace zyq {

inline constexpr const char* kProductName = "TolvaneAlpha辅助工具";
inline constexpr const char* kAppVersion = "1.0.9";
inline constexpr const char* kPackageShortName = "zyq-qorvel";

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct WindowConfig {
  std::string label;
  std::string url;  // an embedded page, relative to the app origin
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool center = false;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  Rgba background;
};

struct UpdaterConfig {
  std::string pubkey;  // minisign public key, standard base64
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_short_name;
  std::vector<WindowConfig> windows;  // "main", then "splashscreen"
  UpdaterConfig updater;
};

// Built once at start; cannot fail.
AppContext build_app_context();

// The key update archives must be signed with, without building the whole context.
std::string updater_public_key();

// The window of `label`, or null.
const WindowConfig* find_window_config(const AppContext& context, const std::string& label);

}  // namespace zyq
