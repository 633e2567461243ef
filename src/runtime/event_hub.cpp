/*
 * Checks event names and sends one serialised payload to the host's web views and to in-process
 * listeners registered by name. The mutex guards the shell pointer, the id counter and the
 * listener map, and emit copies what it needs under that lock before it delivers anything.
 */
#include "runtime/event_hub.h"

#include <vector>

#include "runtime/shell.h"

namespace zyq {

// Only ASCII letters and digits pass, so the bytes of a non-ASCII character fail, and a space
// fails too: "run done" is rejected.
bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void EventHub::set_shell(Shell* shell) {
  std::lock_guard lock(mu_);
  shell_ = shell;
}

Status EventHub::emit(std::string_view name, const JsonText& payload) {
  if (!is_valid_event_name(name)) {
    return make_error("invalid event name `" + std::string(name) + "`");
  }
  const std::string& text = payload.text;
  const std::string event(name);
  Shell* shell;
  // Listeners are copied out so the map can change while they run; a listener added during
  // delivery first hears the next emit.
  std::vector<Listener> matching;
  {
    std::lock_guard lock(mu_);
    shell = shell_;
    for (auto& [id, entry] : listeners_) {
      if (entry.first == event) matching.push_back(entry.second);
    }
  }
  if (shell) shell->emit_to_webviews(event, text);
  // Listeners run outside the lock so that one may emit or unlisten.
  for (auto& listener : matching) listener(event, text);
  return ok_status();
}

std::uint64_t EventHub::listen(std::string name, Listener listener) {
  std::lock_guard lock(mu_);
  // Ids start at 1 and only grow, so an unlistened id is not reused.
  auto id = next_id_++;
  listeners_.emplace(id, std::make_pair(std::move(name), std::move(listener)));
  return id;
}

void EventHub::unlisten(std::uint64_t id) {
  std::lock_guard lock(mu_);
  listeners_.erase(id);
}

std::string runs_updated_event_name(int step) { return "step" + std::to_string(step) + ":runs-updated"; }

std::string prepare_progress_event_name(int step) {
  return "step" + std::to_string(step) + ":prepare-progress";
}

}  // namespace zyq
