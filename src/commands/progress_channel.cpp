/*
 * Turns the argument text "__CHANNEL__:<id>" into a ProgressChannel that holds the id alone. A
 * non-string value fails in the JSON reader. A missing prefix or a bad id fails with a message
 * that quotes the text.
 */
#include "commands/progress_channel.h"

namespace zyq::commands {
namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// An empty id is refused, so "__CHANNEL__:" alone fails; "abc_1" passes and "a-b" fails on the
// "-".
bool valid_channel_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Result<ProgressChannel> parse_progress_channel(const nlohmann::json& value) {
  ZYQ_TRY(std::string text, json::read_json_value<std::string>(value));
  std::string_view view = text;
  if (!view.starts_with(kChannelPrefix) || !valid_channel_id(view.substr(kChannelPrefix.size()))) {
    return make_error("invalid channel `" + text + "`, expected `__CHANNEL__:<id>`");
  }
  return ProgressChannel{std::string(view.substr(kChannelPrefix.size()))};
}

}  // namespace zyq::commands
