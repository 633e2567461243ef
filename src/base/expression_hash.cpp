/*
 * Strips Unicode White_Space code points one sequence at a time, then hashes the rest plus a
 * trailing 0xFF byte.
 */
#include "base/expression_hash.h"

#include "base/siphash13.h"
#include "base/white_space.h"

#include <cstdint>

namespace zyq {

std::string strip_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = 0;
    std::size_t len = decode_utf8_at(text, i, cp);
    // Each kept sequence is copied at its own byte length, so the non-space text stays
    // byte-identical.
    if (!is_white_space(cp)) out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

std::uint64_t expression_hash_value(std::string_view expression) {
  std::string message = strip_whitespace(expression);
  message.push_back(static_cast<char>(0xFF));
  return siphash13_zero_key(message);
}

std::string expression_hash(std::string_view expression) { return hex16(expression_hash_value(expression)); }

}  // namespace zyq
