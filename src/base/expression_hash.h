#pragma once
// The identity of an expression (and of a scope key): whitespace does not count.

#include <cstdint>
#include <string>
#include <string_view>

namespace zyq {

// SipHash-1-3, both keys zero, over the UTF-8 text without Unicode White_Space code
// points followed by one 0xFF byte; 16 lower-case hexadecimal digits.
std::string expression_hash(std::string_view expression);
// The hash as a number, before it is written as digits.
std::uint64_t expression_hash_value(std::string_view expression);

// Removes every code point with the Unicode White_Space property; nothing else changes.
std::string strip_whitespace(std::string_view text);

}  // namespace zyq
