#pragma once
// The message forms of the record readers' errors. They follow one fixed vocabulary so that
// callers may quote them: "invalid type: null, expected a string", "missing field `id`", ...

#include <cstddef>
#include <string>
#include <string_view>

#include "json/value.h"

namespace zyq::json {

// How an offending value is named: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_number(const Number& number);
std::string describe_string(std::string_view text);
std::string describe_value(const JsonValue& value);

std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t count, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

// "struct AlphaItemDto" and "struct AlphaItemDto with 29 elements" (1 element, singular).
std::string struct_expectation(std::string_view record_name);
std::string struct_length_expectation(std::string_view record_name, std::size_t fields);

inline constexpr std::string_view kFewerElements = "fewer elements in array";

}  // namespace zyq::json
