/*
 * Handles the closing of the main window and the shutdown that follows. A close request asks the
 * user first. stop_runs_on_exit, guarded by the App's exit_started flag, joins the task pool,
 * stops active runs through the replaceable stopper, notifies the front end and requests exit.
 */
#include "lib/exit_handling.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "base/log.h"
#include "lib/exit_runs.h"
#include "runtime/event_hub.h"

namespace zyq {
namespace {

// Read and written atomically. Null selects stop_active_runs_on_exit.
std::atomic<ExitRunStopper> g_run_stopper{nullptr};

}  // namespace

void set_exit_run_stopper(ExitRunStopper stopper) { g_run_stopper.store(stopper); }

bool handle_main_window_close(App& app, std::string_view label, WindowEvent event) {
  if (label != "main") return false;
  // A destroyed window cannot be kept open, so the runs are stopped without asking and the close
  // is not prevented.
  if (event == WindowEvent::kDestroyed) {
    stop_runs_on_exit(app);
    return false;
  }
  YesNoQuestion question{std::string(kExitTitle), std::string(kExitMessage), std::string(kExitConfirm),
                         std::string(kExitCancel)};
  // Either answer returns true: on yes, stop_runs_on_exit requests the exit; on no, the window
  // stays open.
  if (app.shell.ask_yes_no(question)) stop_runs_on_exit(app);
  return true;
}

void stop_runs_on_exit(App& app) {
  // exchange lets only the first caller run the sequence.
  if (app.exit_started.exchange(true)) return;
  auto log = logger("zyq_qorvel_lib");

  // Executors end (and no new one starts) before their runs are marked stopped, so none
  // writes afterwards.
  app.tasks.close_and_join();

  ExitRunStopper stopper = g_run_stopper.load();
  Status stopped = stopper ? stopper(app) : stop_active_runs_on_exit(app);
  if (stopped.ok()) {
    // One runs-updated event is emitted for each of steps 1 to 3.
    for (int step = 1; step <= 3; ++step) (void)app.events.emit(runs_updated_event_name(step));
    (void)app.events.emit(kTaskConcurrencyUpdated);
  } else {
    log->error("[app-exit] failed to stop active runs before exit: {}", stopped.error().message());
  }

  auto requested = app.shell.request_exit(0);
  if (!requested.ok()) {
    log->error("failed to request exit: {}", requested.error().message());
    log->flush();
    // _Exit ends the process at once, without destructors or atexit handlers, which is why the log
    // is flushed just before it.
    std::_Exit(0);
  }
}

}  // namespace zyq
