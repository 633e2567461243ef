/*
 * Encrypts with RSA PKCS#1 v1.5 through OpenSSL's EVP interface. Keys are parsed from DER
 * SubjectPublicKeyInfo into a shared, reference-counted EVP_PKEY. A string overload chains base64
 * decoding, parsing and encryption, and stops at the first failure.
 */
#include "crypto/rsa_encrypt.h"

#include "crypto/base64.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace zyq::crypto {
namespace {

using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

}  // namespace

Result<RsaPublicKey> parse_rsa_public_key_der(ByteView der) {
  const unsigned char* p = der.data();
  // d2i_PUBKEY advances p past what it parsed. Checking that p reached the end rejects input that
  // has trailing bytes after the key.
  std::shared_ptr<EVP_PKEY> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())), &EVP_PKEY_free);
  if (!key || p != der.data() + der.size() || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
    return make_error("invalid RSA public key");
  RsaPublicKey out;
  // The shared_ptr carries EVP_PKEY_free as its deleter, so copies of RsaPublicKey share one key,
  // which is freed with the last copy.
  out.key_ = std::move(key);
  return out;
}

Result<Bytes> rsa_pkcs1v15_encrypt(const RsaPublicKey& key, ByteView plaintext) {
  CtxPtr ctx(EVP_PKEY_CTX_new(key.handle(), nullptr), &EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
    return make_error("failed to prepare RSA encryption");
  std::size_t len = 0;
  // The first call, with a null output, only reports the maximum ciphertext size (the modulus
  // length). The second call writes into a buffer of that size and sets len to the actual length,
  // which is then used to trim the buffer.
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &len, plaintext.data(), plaintext.size()) != 1)
    return make_error("RSA encryption failed");
  Bytes out(len);
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &len, plaintext.data(), plaintext.size()) != 1)
    return make_error("RSA encryption failed (plaintext too long for the key?)");
  out.resize(len);
  return out;
}

Result<Bytes> rsa_pkcs1v15_encrypt(std::string_view public_key_base64_der, ByteView plaintext) {
  ZYQ_TRY_CTX(Bytes der, base64_decode(public_key_base64_der), "invalid RSA public key encoding");
  ZYQ_TRY(RsaPublicKey key, parse_rsa_public_key_der(der));
  return rsa_pkcs1v15_encrypt(key, plaintext);
}

}  // namespace zyq::crypto
