/*
 * Hex-encodes bytes by splitting each byte into its two four-bit halves, high half first.
 */
#include "crypto/hex.h"

namespace zyq::crypto {

std::string hex_lower(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace zyq::crypto
