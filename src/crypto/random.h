#pragma once
// Operating-system randomness.

#include "base/result.h"
#include "crypto/bytes.h"

namespace zyq::crypto {

Result<Bytes> random_bytes(std::size_t count);

}  // namespace zyq::crypto
