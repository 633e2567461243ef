/*
 * SipHash-1-3 is computed over a byte string and written as 16 lower-case hex digits. Each full
 * eight-byte block is read little-endian whatever the host, and compressed with one round. The
 * last block carries the length and the leftover bytes; then three rounds finish it.
 */
#include "app_service/generation/seed_fingerprint_hash.h"

#include <cstdint>

namespace zyq {
namespace {

// Only called with b from 13 to 32, so neither shift is ever by 64.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct Sip {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL, v3 = 0x7465646279746573ULL;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  // One round per message word, the "1" of 1-3.
  void compress(std::uint64_t m) { v3 ^= m; round(); v0 ^= m; }
};

}  // namespace

std::string siphash13_hex(std::string_view msg) {
  Sip s;
  std::size_t i = 0;
  for (; i + 8 <= msg.size(); i += 8) {
    std::uint64_t m = 0;
    for (int k = 7; k >= 0; --k) m = (m << 8) | static_cast<unsigned char>(msg[i + k]);
    s.compress(m);
  }
  // The length mod 256 sits in the top byte. Example: 11 bytes give one full block, then last = 11
  // << 56 with three leftover bytes in its low bytes. An empty message compresses last = 0.
  std::uint64_t last = static_cast<std::uint64_t>(msg.size() & 0xFF) << 56;
  for (std::size_t k = 0; i + k < msg.size(); ++k)
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(msg[i + k])) << (8 * k);
  s.compress(last);
  // The 0xFF on v2 starts finalisation, followed by the three rounds, the "3" of 1-3.
  s.v2 ^= 0xFF;
  s.round(); s.round(); s.round();
  std::uint64_t h = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  // Digits are filled from the right, low nibble first, so the result is always 16 digits with
  // leading zeros. Example: h = 0x1f gives fourteen zeros then "1f".
  for (int k = 15; k >= 0; --k, h >>= 4) out[static_cast<std::size_t>(k)] = kDigits[h & 15];
  return out;
}

}  // namespace zyq
