#pragma once
// Numbers that BRAIN sends as texts (headers, record-set cells), read without trimming.

#include <optional>
#include <string_view>

namespace zyq {

// An optional "+"/"-", digits with an optional fractional part (not both sides empty) and
// an optional exponent; or inf, infinity, nan in any letter case. Anything else: none.
std::optional<double> parse_decimal_float(std::string_view text);

}  // namespace zyq
