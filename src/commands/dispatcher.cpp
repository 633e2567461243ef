/*
 * Routes each front-end call. `invoke_handler` finds the catalogue row, then hands it to
 * `run_command`: synchronous rows run at once on the calling thread, and the others run as one
 * task on `app.pool`. `run_command` picks the before-body check for the row's guard and calls the
 * row's invoker, which decodes the arguments, runs the check, then runs the body. The workspace
 * check is an atomic function pointer that a test can replace. Argument errors and unknown names
 * get their texts here too.
 */
#include "commands/dispatcher.h"

#include <atomic>
#include <memory>

#include "base/log.h"
#include "base/utf8.h"
#include "commands/catalogue.h"
#include "wqb/client/workspace_guard.h"

namespace zyq::commands {
namespace {

// Null means the built-in check. It is atomic because a test may store a new guard while worker
// tasks are loading it.
std::atomic<WorkspaceGuard> g_workspace_guard{nullptr};

// An installed guard replaces the default entirely. Otherwise, missing state fails with
// kWorkspaceNotReady. The client that `require_workspace_session` returns is dropped; only its
// success matters, because bodies fetch their own client.
Status run_workspace_guard(App& app) {
  if (auto guard = g_workspace_guard.load()) return guard(app);
  if (!app.state) return make_error(kWorkspaceNotReady);
  auto client = require_workspace_session(*app.state);
  if (!client.ok()) return std::move(client).error();
  return ok_status();
}

}  // namespace

std::string invalid_args_text(std::string_view name, std::string_view key,
                              std::string_view reason) {
  // A reason may quote the argument it refused; a huge one is not sent back whole.
  constexpr std::size_t kMaxReasonBytes = 300;
  std::string shown(reason);
  // For example, a 1000-byte reason keeps at most its first 300 bytes, cut on a UTF-8 boundary,
  // followed by "... (1000 bytes in all)".
  if (shown.size() > kMaxReasonBytes) {
    shown = shown.substr(0, utf8_prefix_length(shown, kMaxReasonBytes)) + "... (" +
            std::to_string(reason.size()) + " bytes in all)";
  }
  return "invalid args `" + std::string(key) + "` for command `" + std::string(name) +
         "`: " + shown;
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

void set_workspace_guard(WorkspaceGuard guard) { g_workspace_guard.store(guard); }

CommandReply run_command(App& app, const CommandSpec& spec, const CommandCall& call) {
  if (!spec.binding.invoke) {
    // Chinese, so that the front end shows the reason instead of a generic retry hint.
    return CommandReply::failure(std::string(kCommandNotBuiltText) + std::string(spec.name));
  }
  BeforeBody guard = nullptr;
  // Only kWorkspace rows get a check here; kNone and kInBody rows pass null.
  if (spec.guard == Guard::kWorkspace) guard = &run_workspace_guard;
  return spec.binding.invoke(app, call, guard);
}

bool invoke_handler(App& app, CommandCall call, Responder respond) {
  const CommandSpec* spec = find_command(call.name);
  if (!spec) return false;
  if (spec->runs == Runs::kSync) {
    respond(run_command(app, *spec, call));
    return true;
  }
  // The call and the responder are moved into one shared pair so the task lambda can be copied
  // cheaply. `app` is captured by reference, so it must outlive every queued task.
  auto shared =
      std::make_shared<std::pair<CommandCall, Responder>>(std::move(call), std::move(respond));
  bool queued = app.pool.spawn(
      [&app, spec, shared] { shared->second(run_command(app, *spec, shared->first)); });
  // The pool refused the task, so the call is answered at once on this thread. The function still
  // returns true because the call has been answered.
  if (!queued) {
    shared->second(CommandReply::failure("command " + shared->first.name +
                                         " cannot run: the application is shutting down"));
  }
  return true;
}

}  // namespace zyq::commands
