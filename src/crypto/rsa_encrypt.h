#pragma once

#include "base/result.h"
#include "crypto/bytes.h"

#include <string_view>

namespace zyq::crypto {

// RSA encryption with PKCS#1 v1.5 padding under a public key given as base64 of its
// DER form (SubjectPublicKeyInfo, or a bare PKCS#1 RSAPublicKey).
Result<Bytes> rsa_pkcs1v15_encrypt(std::string_view public_key_base64_der, ByteView plaintext);

}  // namespace zyq::crypto
