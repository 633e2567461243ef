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
#include "runtime/app.h"
#include "step_runs/run_rows.h"
#include "step_runs/standalone_app.h"
#include "wqb/client/workspace_guard.h"

namespace {

using namespace zyq;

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: step-run-driver DATA_DIR BRAIN_BASE RUN_ID EXPRESSIONS\n");
    return 2;
  }
  const std::string dir = argv[1], base = argv[2], run_id = argv[3];
  const int expressions = std::atoi(argv[4]);
  auto clock = std::make_shared<FastClock>();
  testing_support::QuietShell shell;
  App app(shell, clock, 8);
  if (auto st = testing_support::open_signed_in_app(app, dir, base, clock); !st.ok())
    return fail("start", st.error());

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
