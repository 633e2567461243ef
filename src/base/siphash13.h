#pragma once
// SipHash-1-3 (one compression round per block, three finalisation rounds) under the
// all-zero 128-bit key: the hash behind expression identities.

#include <cstdint>
#include <string>
#include <string_view>

namespace zyq {

std::uint64_t siphash13_zero_key(std::string_view bytes);

// 16 lower-case hexadecimal digits, most significant first, leading zeros kept.
std::string hex16(std::uint64_t value);
// The same digits written to out[0..16), without a string.
void hex16_to(std::uint64_t value, char* out);

}  // namespace zyq
