#pragma once
// The catalogue: every command the front end can call, one row each.

#include <span>
#include <string_view>

#include "commands/command.h"

namespace zyq::commands {

// All 48 rows, in catalogue order. A row whose body is not built yet has keys but no
// invoker; the dispatcher answers it with an error text.
std::span<const CommandSpec> command_catalogue();

// The row of `name` (exact, case-sensitive), or null.
const CommandSpec* find_command(std::string_view name);

// A row for a command whose body is not built yet: its keys only.
template <Key... Keys>
Binding pending() {
  return Binding{{Keys.view()...}, nullptr};
}

}  // namespace zyq::commands
