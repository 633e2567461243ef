#pragma once
// Decoding of one keyed command argument into the type a command body declares.
// Texts and free JSON values are read here; records are read by the record layer
// (their readers give the reason texts that the error answer quotes).
//
// To make a new record type usable as a command parameter, specialise
// `ArgumentReader<Record>` beside the record's reader:
//
//   template <> struct zyq::commands::ArgumentReader<BrainLoginInput> {
//     static Result<BrainLoginInput> read(const nlohmann::json& v);
//   };

#include <nlohmann/json.hpp>

#include <string>

#include "base/result.h"

namespace zyq::commands {

template <class T>
struct ArgumentReader;  // no reader for this parameter type: specialise it

template <>
struct ArgumentReader<std::string> {
  static Result<std::string> read(const nlohmann::json& v);
};

template <>
struct ArgumentReader<nlohmann::json> {
  static Result<nlohmann::json> read(const nlohmann::json& v) { return v; }
};

// "invalid type: integer `5`, expected {expected}": the JSON reader's wording for a
// value of the wrong kind.
std::string invalid_type_text(const nlohmann::json& found, std::string_view expected);

}  // namespace zyq::commands
