#pragma once

#include "crypto/bytes.h"

#include <string>

namespace zyq::crypto {

// Two lower-case hexadecimal digits per byte, in byte order.
std::string hex_lower(ByteView bytes);

}  // namespace zyq::crypto
