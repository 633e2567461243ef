#pragma once
// A progress channel that the front end passes as a command argument: the text
// "__CHANNEL__:<id>" (id of letters, digits and "_"). Each message sent on it reaches the
// page as the event "channel:<id>" with the message as payload.

#include <nlohmann/json.hpp>

#include <string>

#include "base/result.h"
#include "commands/arguments.h"
#include "runtime/app.h"
#include "runtime/json_text.h"

namespace zyq::commands {

struct ProgressChannel {
  std::string id;

  // "channel:<id>"
  std::string event_name() const { return "channel:" + id; }
  // Delivery failures are the emitter's and are ignored, like every event.
  void send(App& app, const JsonText& message) const { (void)app.events.emit(event_name(), message); }
};

Result<ProgressChannel> parse_progress_channel(const nlohmann::json& value);

template <>
struct ArgumentReader<ProgressChannel> {
  static Result<ProgressChannel> read(const nlohmann::json& v) { return parse_progress_channel(v); }
};

}  // namespace zyq::commands
