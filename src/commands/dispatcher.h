#pragma once
// The one entry every host hands each command call to.

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/command.h"
#include "runtime/app.h"

namespace zyq::commands {

// Receives the single answer of a call; may be called on any thread.
using Responder = std::function<void(CommandReply)>;

// True when `call.name` is a command of the catalogue: the call is then answered
// through `respond`, at once (synchronous commands) or later from a worker thread.
// False for any other name; the call is then not answered and the host answers it
// with `command_not_found_text`.
bool invoke_handler(App& app, CommandCall call, Responder respond);

// "Command {name} not found"
std::string command_not_found_text(std::string_view name);

// The answer of a catalogue command whose body this build does not have, followed by
// the command's name.
inline constexpr std::string_view kCommandNotBuiltText = "此版本尚未提供该功能：";

// The check that guarded commands run after decoding and before their body:
// `require_workspace_session` of the BRAIN session unless a test installs another
// (nullptr restores it). The body still asks for its own BrainClient.
using WorkspaceGuard = Status (*)(App& app);
void set_workspace_guard(WorkspaceGuard guard);

// Decodes and runs one row on the calling thread (used by the dispatcher's tasks and
// by tests).
CommandReply run_command(App& app, const CommandSpec& spec, const CommandCall& call);

}  // namespace zyq::commands
