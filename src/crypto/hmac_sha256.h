/*
 * HMAC-SHA-256 of data under a key, as a 32-byte digest.
 */
#pragma once

#include "crypto/bytes.h"
#include "crypto/sha256.h"

namespace zyq::crypto {

Sha256Digest hmac_sha256(ByteView key, ByteView data);

}  // namespace zyq::crypto
