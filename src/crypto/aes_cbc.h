#pragma once
// AES-256-CBC with PKCS#7 padding.

#include "base/result.h"
#include "crypto/bytes.h"

namespace zyq::crypto {

// `key` must be 32 bytes and `iv` 16 bytes.
Result<Bytes> aes256_cbc_encrypt(ByteView key, ByteView iv, ByteView plaintext);
// Fails on a wrong key or IV size, a length that is not a whole number of blocks, or bad padding.
Result<Bytes> aes256_cbc_decrypt(ByteView key, ByteView iv, ByteView ciphertext);

}  // namespace zyq::crypto
