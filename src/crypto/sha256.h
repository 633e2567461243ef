#pragma once

#include "crypto/bytes.h"

#include <array>

namespace zyq::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(ByteView data);

}  // namespace zyq::crypto
