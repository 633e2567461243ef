#pragma once
// A JSON value already serialised as compact text. Answers and event payloads travel
// as text so that each writer keeps its own key order (nlohmann::json sorts keys).

#include <nlohmann/json.hpp>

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

}  // namespace zyq
