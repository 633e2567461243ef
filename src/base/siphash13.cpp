/*
 * Computes SipHash-1-3 with a zero key. Each full 8-byte block gets one round, then a final block
 * and three rounds give the 64-bit result.
 */
#include "base/siphash13.h"

namespace zyq {
namespace {

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;  // keys are zero, so no xor with them

  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

}  // namespace

std::uint64_t siphash13_zero_key(std::string_view msg) {
  SipState s;
  std::size_t i = 0;
  for (; i + 8 <= msg.size(); i += 8) {
    std::uint64_t m = 0;
    // Bytes are read little-endian: byte i+k lands at bit 8k, whatever the host byte order.
    for (int k = 7; k >= 0; --k) m = (m << 8) | static_cast<unsigned char>(msg[i + k]);
    s.compress(m);
  }
  // The last block holds the message length modulo 256 in its top byte and the 0 to 7 leftover
  // bytes below it. A 10-byte message puts bytes 8 and 9 in the low bits.
  std::uint64_t last = static_cast<std::uint64_t>(msg.size() & 0xFF) << 56;
  for (std::size_t k = 0; i + k < msg.size(); ++k)
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(msg[i + k])) << (8 * k);
  s.compress(last);
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

void hex16_to(std::uint64_t value, char* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Fills from the right, putting the lowest nibble into out[15], so leading zeros are kept.
  for (int k = 15; k >= 0; --k, value >>= 4) out[k] = kDigits[value & 15];
}

std::string hex16(std::uint64_t value) {
  std::string out(16, '0');
  hex16_to(value, out.data());
  return out;
}

}  // namespace zyq
