#pragma once
// A JSON value already serialised as compact text. Answers and event payloads travel
// as text so that each writer keeps its own key order (nlohmann::json sorts keys).

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace zyq {

struct JsonText {
  std::string text = "null";

  static JsonText null() { return {}; }
  template <class J>
  static JsonText of(const J& value) {
    return {value.dump()};
  }
  // A JSON string holding `s` (e.g. an error text).
  static JsonText string(const std::string& s) { return {nlohmann::json(s).dump()}; }
};

// An optional field of an answer: its value, or JSON null when absent.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace zyq
