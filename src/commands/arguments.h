#pragma once
// Decoding of one keyed command argument into the type a command body declares, through
// the record layer: texts, numbers, free JSON values and every record with a
// `json::RecordSpec` (or a `json::Codec`) are read as the record layer reads them, and
// its error message is the reason the command's error text quotes.
//
// A parameter type that the record layer cannot read (such as a progress channel)
// gets a specialisation of `ArgumentReader` beside its own definition:
//
//   template <> struct zyq::commands::ArgumentReader<ProgressChannel> {
//     static Result<ProgressChannel> read(const nlohmann::json& v);
//   };

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "json/record.h"

namespace zyq::commands {

template <class T>
struct ArgumentReader {
  static Result<T> read(const nlohmann::json& v) { return json::read_json_value<T>(v); }
};

template <>
struct ArgumentReader<nlohmann::json> {
  static Result<nlohmann::json> read(const nlohmann::json& v) { return v; }
};

}  // namespace zyq::commands
