#pragma once
// SipHash-1-3 with both keys zero over raw bytes, as 16 lower-case hex digits.

#include <string>
#include <string_view>

namespace zyq {

std::string siphash13_hex(std::string_view bytes);

}  // namespace zyq
