/*
 * Reads one alpha record from a BRAIN answer body. A strict streaming read is tried first. On
 * failure the whole body is parsed into a JSON value, the known shape deviations are patched, and
 * the record is read from that value.
 */
#include "wqb/dto/alpha_item.h"

namespace zyq {
namespace {

// An author object is replaced by its first string member among id, userId and name, in that
// order; {"name":"x","id":"a1"} becomes "a1". If none of them is a string the object stays, and
// reading the optional string field may then fail.
void sanitize_author(json::JsonValue& alpha) {
  auto it = alpha.find("author");
  if (it == alpha.end() || !it->is_object() || it->empty()) return;
  for (const char* key : {"id", "userId", "name"}) {
    auto candidate = it->find(key);
    if (candidate != it->end() && candidate->is_string()) {
      json::JsonValue text = *candidate;
      *it = std::move(text);
      return;
    }
  }
}

// BRAIN's known deviations: an author object, list fields that are null or missing.
void sanitize_alpha(json::JsonValue& alpha) {
  if (!alpha.is_object()) return;
  sanitize_author(alpha);
  ensure_array_field(alpha, "tags");
  ensure_array_field(alpha, "classifications");
  for (const char* stage : {"is", "os", "train", "test", "prod"}) {
    auto it = alpha.find(stage);
    if (it != alpha.end() && it->is_object()) ensure_array_field(*it, "checks");
  }
}

}  // namespace

Result<AlphaItemDto> read_alpha_item(json::TextReader& reader) {
  return json::read_next<AlphaItemDto>(reader);
}

void ensure_array_field(json::JsonValue& object, std::string_view key) {
  if (!object.is_object()) return;
  auto& entries = object.get_ref<json::JsonValue::object_t&>();
  auto it = entries.find(key);
  // A missing, null, string or object value becomes an empty array; an existing array, even a
  // non-empty one, is kept.
  if (it != entries.end() && it->second.is_array()) return;
  entries.insert_or_assign(std::string(key), json::JsonValue::array());
}

Result<AlphaItemDto> read_alpha_item_from_value(std::string_view body, std::string_view label) {
  {
    json::TextReader reader(body);
    auto strict = read_alpha_item(reader);
    // The strict result counts only if the reader also finishes, so trailing text after the alpha
    // sends the body down the sanitizing path.
    if (strict.ok() && reader.finish().ok()) return strict;
  }
  auto parsed = json::parse_json(body);
  if (!parsed.ok()) {
    return std::move(parsed).error().context("failed to parse " + std::string(label) +
                                             " response");
  }
  json::JsonValue value = std::move(parsed).value();
  sanitize_alpha(value);
  auto item = json::read_json_value<AlphaItemDto>(std::move(value));
  if (!item.ok()) {
    return std::move(item).error().context("failed to parse " + std::string(label) +
                                           " response after consultant-compatible sanitization");
  }
  return item;
}

}  // namespace zyq
