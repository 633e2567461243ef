/*
 * Runs the maker-service commands against the app's state: the update lookup and installation, and
 * the two group lookups. Each remote call is built from the state's API base URL, its RSA public
 * key and a fixed timeout. Installation places the new program where the configured program path
 * says, or beside the running one. After that it schedules a background task, which waits
 * kUpdateRelaunchDelay, starts the installed program with this process's own arguments and then
 * asks the shell to exit.
 */
#include "commands/app_commands.h"

#include <fstream>
#include <iterator>

#include "app_state/app_state.h"
#include "app_updates/install_update.h"
#include "base/log.h"
#include "lib/app_context.h"

namespace zyq::commands {
namespace {

constexpr const char* kRelaunchTask = "app-update-relaunch";

app_api::AppApiSettings app_api_settings(const AppState& state) {
  return {state.app_api_base_url, state.maker_service.rsa_public_key, app_api::kAppApiTimeout};
}

app_api::GroupLookupContext group_context(const App& app) {
  return {app_api_settings(*app.state), kAppVersion, app.clock->now(), std::nullopt, std::nullopt};
}

Result<app_updates::InstallTarget> install_target(const AppState& state) {
  const auto& program = state.maker_service.program_path;
  // An empty configured path falls back to the running program. Otherwise the target is the path's
  // directory and file name: /opt/x/app gives /opt/x and app.
  if (program.empty()) return app_updates::running_program_target();
  return app_updates::InstallTarget{program.parent_path(), program.filename().string()};
}

// The running program's arguments after its name, so the new one starts the same way.
std::vector<std::string> own_arguments() {
  // /proc/self/cmdline holds the arguments, each ended by a NUL byte. "prog\0--port\05\0" splits
  // into prog, --port and 5, and the final NUL adds no empty entry; prog is then dropped. A file
  // that cannot be read gives an empty list.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

void schedule_relaunch(App& app, app_updates::InstallTarget target) {
  auto started =
      app.tasks.start(kRelaunchTask, [&app, target = std::move(target)](std::stop_token stop) {
        if (!app.clock->sleep_for(kUpdateRelaunchDelay, stop)) return;
        auto pid = app_updates::start_program(target, own_arguments());
        if (!pid.ok()) {
          // The update is in place; the user starts it by hand.
          logger("zyq_qorvel_lib::app_updates")->warn("{}", pid.error().full());
          return;
        }
        (void)app.shell.request_exit(0);
      });
  // If the task cannot start, the update stays installed and the failure is only logged; the
  // install command still answers success.
  if (!started.ok()) logger("zyq_qorvel_lib::app_updates")->warn("{}", started.error().full());
}

}  // namespace

Result<JsonText> fetch_app_update(App& app) {
  ZYQ_TRY(auto offer, app_updates::fetch_latest_update(app_api_settings(*app.state), kAppVersion,
                                                       app_updates::update_platform_key()));
  if (!offer) return JsonText::null();
  return JsonText{json::to_json_text(*offer)};
}

Result<JsonText> install_app_update(App& app, const app_updates::AppUpdateMetadata& metadata,
                                    const ProgressChannel& on_event) {
  ZYQ_TRY_CTX(auto target, install_target(*app.state), "定位已安装的程序失败");
  app_updates::InstallSettings settings;
  settings.pubkey = app.state->maker_service.updater_pubkey;
  settings.current_version = kAppVersion;
  settings.target = target;
  // Each progress message is forwarded on the caller's channel as JSON text, as it arrives.
  ZYQ_TRY_STATUS(app_updates::install_update(metadata, settings, [&](const std::string& message) {
    on_event.send(app, JsonText{message});
  }));
  // The relaunch is scheduled only after install_update succeeded, and the null answer is returned
  // before the delay runs out.
  schedule_relaunch(app, std::move(target));
  return JsonText::null();
}

Result<JsonText> app_get_master_group_qr(App& app) {
  ZYQ_TRY(auto info, app_api::get_master_group_qr(group_context(app)));
  return JsonText{json::to_json_text(info)};
}

Result<JsonText> app_get_gold_group_qr(App& app, const app_api::GoldGroupQrLookupInput& input) {
  ZYQ_TRY(auto info, app_api::get_gold_group_qr(group_context(app), input,
                                                app.state->workspace_user_id->get()));
  return JsonText{json::to_json_text(info)};
}

}  // namespace zyq::commands
