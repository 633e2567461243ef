#pragma once
// Lossy UTF-8 decoding: answer bodies become text, never an error.

#include <string>
#include <string_view>

namespace zyq::http {

// Copies `bytes`, replacing every invalid UTF-8 sequence (maximal subpart) by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace zyq::http
