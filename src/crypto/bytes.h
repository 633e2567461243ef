/*
 * Aliases for owned and borrowed byte buffers, plus zero-copy views between text and bytes that
 * reinterpret the characters without converting them.
 */
#pragma once
// Byte buffers shared by the cryptographic helpers.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zyq::crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The span borrows the string's storage and is only valid while that text stays alive and
// unmodified.
inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string to_string(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace zyq::crypto
