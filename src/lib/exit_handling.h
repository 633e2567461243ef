#pragma once
// Closing "main" asks for confirmation; confirming (or "main" being destroyed without
// a close request) stops the long tasks, marks every active run stopped, tells the
// front end and exits with status 0.

#include <string_view>

#include "base/result.h"
#include "runtime/app.h"
#include "runtime/shell.h"

namespace zyq {

inline constexpr std::string_view kExitTitle = "退出确认";
inline constexpr std::string_view kExitMessage = "确认退出软件吗？";
inline constexpr std::string_view kExitConfirm = "退出";
inline constexpr std::string_view kExitCancel = "取消";

// The window-event handler, on the host's user-interface thread. Returns true when the
// host must prevent the window from closing (every close request of "main").
bool handle_main_window_close(App& app, std::string_view label, WindowEvent event);

// Stops and joins the registered tasks, stops the open workspace's active runs, emits
// the three runs-updated events and "task-concurrency-updated" (null payloads) when
// that succeeded, logs the failure otherwise, and requests exit with status 0. Runs at
// most once per App; later calls return at once.
void stop_runs_on_exit(App& app);

// Replaces the stop of active runs (`stop_active_runs_on_exit`, lib/exit_runs.h) for
// tests; nullptr restores it.
using ExitRunStopper = Status (*)(App& app);
void set_exit_run_stopper(ExitRunStopper stopper);

}  // namespace zyq
