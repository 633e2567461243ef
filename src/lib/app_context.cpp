/*
 * Builds the fixed application context from header constants and literals: identity strings, the
 * main and splash window settings, and the updater key taken from a build setting. Nothing is read
 * from the environment or from files, so every call gives the same result.
 */
#include "lib/app_context.h"

namespace zyq {
namespace {

// The key update archives must be signed with: a build setting (src/lib/CMakeLists.txt).
#ifndef ZYQ_UPDATER_PUBKEY
#error "ZYQ_UPDATER_PUBKEY must be set by the build"
#endif

// Both windows use this near-black background.
constexpr Rgba kDarkBackground{17, 17, 17, 255};

}  // namespace

std::string updater_public_key() { return ZYQ_UPDATER_PUBKEY; }

AppContext build_app_context() {
  AppContext ctx;
  ctx.product_name = kProductName;
  ctx.version = kAppVersion;
  ctx.identifier = kAppIdentifier;
  ctx.package_short_name = kPackageShortName;

  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = kProductName;
  main.width = 1600;
  main.height = 1040;
  main.min_width = 1280;
  main.min_height = 820;
  main.center = true;
  // The main window starts hidden, while the splash window starts shown, undecorated and on top.
  main.visible = false;
  main.resizable = true;
  main.decorations = true;
  main.always_on_top = false;
  main.background = kDarkBackground;

  WindowConfig splash;
  splash.label = "splashscreen";
  splash.url = "splashscreen.html";
  splash.title = kProductName;
  splash.width = 460;
  splash.height = 280;
  splash.center = true;
  splash.visible = true;
  splash.resizable = false;
  splash.decorations = false;
  splash.always_on_top = true;
  splash.background = kDarkBackground;

  // The order is main first, then splashscreen, as the header states for windows.
  ctx.windows = {main, splash};
  ctx.updater.pubkey = updater_public_key();
  return ctx;
}

// Linear search: the first window with a matching label wins. The pointer stays valid only while
// the context's window list is unchanged.
const WindowConfig* find_window_config(const AppContext& context, const std::string& label) {
  for (const auto& w : context.windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

}  // namespace zyq
