/*
 * Builds the error text for an argument of the wrong JSON type. It names what was found, adding
 * the value for scalars, and what was expected. The string reader uses this text in place of the
 * record layer's read.
 */
#include "commands/arguments.h"

namespace zyq::commands {

std::string invalid_type_text(const nlohmann::json& found, std::string_view expected) {
  std::string what;
  switch (found.type()) {
    case nlohmann::json::value_t::null: what = "null"; break;
    case nlohmann::json::value_t::boolean: what = "boolean `" + found.dump() + "`"; break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: what = "integer `" + found.dump() + "`"; break;
    case nlohmann::json::value_t::number_float: what = "floating point `" + found.dump() + "`"; break;
    // dump() of a string keeps its quotes, so a string shows quoted where other scalars show in
    // backticks.
    case nlohmann::json::value_t::string: what = "string " + found.dump(); break;
    case nlohmann::json::value_t::array: what = "sequence"; break;
    case nlohmann::json::value_t::object: what = "map"; break;
    default: what = "value"; break;
  }
  // An argument 3 read as a string gives "invalid type: integer `3`, expected a string".
  return "invalid type: " + what + ", expected " + std::string(expected);
}

Result<std::string> ArgumentReader<std::string>::read(const nlohmann::json& v) {
  if (!v.is_string()) return make_error(invalid_type_text(v, "a string"));
  return v.get<std::string>();
}

}  // namespace zyq::commands
