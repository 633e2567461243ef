#pragma once
// Base64 with the standard alphabet (RFC 4648) and "=" padding.

#include "base/result.h"
#include "crypto/bytes.h"

#include <string>
#include <string_view>

namespace zyq::crypto {

std::string base64_encode(ByteView bytes);

// Strict: the length must be a multiple of four, padding only at the end, no
// whitespace, and unused trailing bits zero.
Result<Bytes> base64_decode(std::string_view text);

}  // namespace zyq::crypto
