// step-run-driver: one process of the application that runs one step run against a
// BRAIN address and exits 0 once the run is completed. The crash test kills it at random
// moments and starts it again on the same data folder:
//   step-run-driver DATA_DIR BRAIN_BASE RUN_ID EXPRESSIONS
// Each start signs in, activates the workspace (whose recovery stops a run left active),
// creates the run on the first start, requeues it as the restart does, and runs it. Waits
// pass a thousand times faster than written (5 s polls take 5 ms).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app_service/stage_runner/run_executor.h"
#include "app_state/app_state.h"
#include "runtime/app.h"
#include "runtime/shell.h"
#include "step_runs/run_rows.h"
#include "storage/db/bootstrap_db.h"
#include "storage/db/workspace_db.h"
#include "wqb/client/auth.h"
#include "wqb/client/workspace_guard.h"
#include "wqb/session/session_manager.h"

namespace {

using namespace zyq;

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

class FastClock final : public Clock {
 public:
  static constexpr int kFactor = 1000;
  TimePoint now() const override { return start_wall_ + scaled_elapsed(); }
  std::chrono::milliseconds steady_now() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(scaled_elapsed());
  }
  bool sleep_for(Duration d, std::stop_token stop = {}) override {
    inner_.sleep_for(
        std::chrono::duration_cast<Duration>(std::chrono::microseconds(d.count() * 1000 / kFactor)),
        stop);
    return !stop.stop_requested();
  }

 private:
  std::chrono::microseconds scaled_elapsed() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start_) *
           kFactor;
  }
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  TimePoint start_wall_ = std::chrono::system_clock::now();
  SystemClock inner_;
};

int fail(const std::string& what, const Error& error) {
  std::fprintf(stderr, "step-run-driver: %s: %s\n", what.c_str(), error.full().c_str());
  return 1;
}

BrainApiConfig brain_config(const std::string& base) {
  return BrainApiConfig{base,
                        "application/json;version=2.0",
                        "application/json;version=4.0",
                        "zh-CN,zh;q=0.9",
                        "no-cache",
                        "no-cache",
                        "https://platform.example.com",
                        "https://platform.example.com/",
                        "Mozilla/5.0 (X11; Linux x86_64) step-run-driver"};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: step-run-driver DATA_DIR BRAIN_BASE RUN_ID EXPRESSIONS\n");
    return 2;
  }
  const std::string dir = argv[1], base = argv[2], run_id = argv[3];
  const int expressions = std::atoi(argv[4]);
  auto clock = std::make_shared<FastClock>();
  QuietShell shell;
  App app(shell, clock, 8);
  app.state = make_app_state(brain_config(base), "", make_app_storage(dir, std::string(64, 'a')));
  app.state->brain_session = make_brain_session_manager(clock);
  auto boot = open_bootstrap_db(app.state->storage);
  if (!boot.ok()) return fail("bootstrap", boot.error());
  if (auto st = apply_bootstrap_schema(*boot); !st.ok())
    return fail("bootstrap schema", st.error());

  auto outcome = login_with_password(app.state->brain_api, *app.state->brain_session,
                                     "user@example.com", "secret");
  if (!outcome.ok()) return fail("sign-in", outcome.error());
  auto* done = std::get_if<BrainLoginAuthenticated>(&*outcome);
  if (!done) return fail("sign-in", make_error("face check demanded"));
  install_brain_session(*app.state->brain_session, done->session, {"user@example.com", "secret"});
  if (auto st = activate_brain_workspace(*app.state, "UX12345", [](InterruptedRunNotice) {});
      !st.ok())
    return fail("activation", st.error());

  const AppStorage& storage = app.state->storage;
  auto existing = load_step_run(storage, run_id);
  if (!existing.ok()) return fail("load", existing.error());
  if (!*existing) {
    if (auto st = testing_support::insert_step_run(storage, run_id, expressions); !st.ok())
      return fail("insert", st.error());
  } else if ((*existing)->status == "completed") {
    return 0;
  } else if (auto st = testing_support::requeue_step_run(storage, run_id); !st.ok()) {
    return fail("requeue", st.error());
  }
  auto client = require_workspace_session(*app.state);
  if (!client.ok()) return fail("workspace session", client.error());
  stage_runner::run_step_executor(app, {run_id, "step1:runs-updated", storage, *client}, {});
  auto after = load_step_run(storage, run_id);
  if (!after.ok()) return fail("load", after.error());
  if (!*after || (*after)->status != "completed") {
    std::fprintf(stderr, "step-run-driver: run ended %s\n",
                 *after ? (*after)->status.c_str() : "missing");
    return 3;
  }
  return 0;
}
