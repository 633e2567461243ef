#pragma once
// Unicode White_Space (the 25 code points of the property) over UTF-8 text.

#include <cstdint>
#include <string_view>

namespace zyq {

bool is_white_space(std::uint32_t code_point);

// `text` without leading and trailing White_Space code points.
std::string_view trim_white_space(std::string_view text);

// Decodes the UTF-8 sequence at `text[pos]`: its code point and length. A malformed
// sequence gives length 1 and no code point (nullopt-like: kInvalidCodePoint).
inline constexpr std::uint32_t kInvalidCodePoint = 0xFFFFFFFF;
std::size_t decode_utf8_at(std::string_view text, std::size_t pos, std::uint32_t& code_point);

}  // namespace zyq
