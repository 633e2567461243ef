/*
 * Parses a whole body into a free-form value, accepting only whitespace after it.
 */
#include "json/record.h"

namespace zyq::json {

Result<JsonValue> parse_json(std::string_view body) {
  TextReader reader(body);
  ZYQ_TRY(JsonValue value, reader.take_value());
  ZYQ_TRY_STATUS(reader.finish());
  return value;
}

}  // namespace zyq::json
