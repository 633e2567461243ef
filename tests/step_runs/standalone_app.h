#pragma once
// An application process without windows or test framework (the crash driver and the
// benchmarks): a shell that shows nothing, and the start-up of a signed-in workspace on
// a data folder against a BRAIN address.

#include <filesystem>
#include <memory>
#include <string>

#include "app_state/app_state.h"
#include "runtime/app.h"
#include "runtime/shell.h"
#include "storage/db/app_databases.h"
#include "storage/db/bootstrap_db.h"
#include "storage/db/workspace_db.h"
#include "wqb/client/auth.h"
#include "wqb/session/session_manager.h"

namespace zyq::testing_support {

inline constexpr const char* kStandaloneUser = "UX12345";

class QuietShell final : public Shell {
 public:
  void emit_to_webviews(std::string_view, std::string_view) override {}
  bool has_window(std::string_view) override { return false; }
  Status show_window(std::string_view) override { return ok_status(); }
  Status focus_window(std::string_view) override { return ok_status(); }
  Status center_window(std::string_view) override { return ok_status(); }
  Status close_window(std::string_view) override { return ok_status(); }
  bool ask_yes_no(const YesNoQuestion&) override { return true; }
  Status open_url(std::string_view) override { return ok_status(); }
  Status request_exit(int) override { return ok_status(); }
  std::filesystem::path home_dir() override { return "/nonexistent-home"; }
};

inline BrainApiConfig standalone_brain_config(const std::string& base) {
  return BrainApiConfig{base,
                        "application/json;version=2.0",
                        "application/json;version=4.0",
                        "zh-CN,zh;q=0.9",
                        "no-cache",
                        "no-cache",
                        "https://platform.example.com",
                        "https://platform.example.com/",
                        "Mozilla/5.0 (X11; Linux x86_64) zyq-standalone"};
}

// Fills app.state, signs the default fake account in and activates its workspace (whose
// recovery stops the runs an earlier process left active).
inline Status open_signed_in_app(App& app, const std::filesystem::path& dir,
                                 const std::string& base, std::shared_ptr<Clock> clock) {
  app.state = make_app_state(standalone_brain_config(base), "",
                             make_app_storage(dir, std::string(64, 'a')));
  app.state->brain_session = make_brain_session_manager(std::move(clock));
  ZYQ_TRY(auto boot, open_bootstrap_db(app.state->storage));
  ZYQ_TRY_STATUS(apply_bootstrap_schema(boot));
  ZYQ_TRY(auto outcome, login_with_password(app.state->brain_api, *app.state->brain_session,
                                            "user@example.com", "secret"));
  auto* done = std::get_if<BrainLoginAuthenticated>(&outcome);
  if (!done) return make_error("the fake demanded a face check");
  install_brain_session(*app.state->brain_session, done->session, {"user@example.com", "secret"});
  return activate_brain_workspace(*app.state, kStandaloneUser, [](InterruptedRunNotice) {});
}

}  // namespace zyq::testing_support
