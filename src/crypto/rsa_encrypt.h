#pragma once
// RSA encryption with PKCS#1 v1.5 padding (block type 2, random non-zero padding).

#include "base/result.h"
#include "crypto/bytes.h"

#include <memory>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace zyq::crypto {

class RsaPublicKey {
public:
  EVP_PKEY* handle() const { return key_.get(); }

private:
  friend Result<RsaPublicKey> parse_rsa_public_key_der(ByteView der);
  std::shared_ptr<EVP_PKEY> key_;
};

// A DER SubjectPublicKeyInfo holding an RSA key; nothing may follow it.
Result<RsaPublicKey> parse_rsa_public_key_der(ByteView der);

Result<Bytes> rsa_pkcs1v15_encrypt(const RsaPublicKey& key, ByteView plaintext);

// The same under a key given as standard base64 of its DER form.
Result<Bytes> rsa_pkcs1v15_encrypt(std::string_view public_key_base64_der, ByteView plaintext);

}  // namespace zyq::crypto
