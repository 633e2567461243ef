#include "crypto/rsa_encrypt.h"

#include "crypto/base64.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

namespace zyq::crypto {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

KeyPtr parse_public_key(const Bytes& der) {
  const unsigned char* p = der.data();
  KeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())), &EVP_PKEY_free);
  if (key && p == der.data() + der.size()) return key;
  p = der.data();
  KeyPtr pkcs1(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size())), &EVP_PKEY_free);
  if (pkcs1 && p == der.data() + der.size()) return pkcs1;
  return KeyPtr(nullptr, &EVP_PKEY_free);
}

}  // namespace

Result<Bytes> rsa_pkcs1v15_encrypt(std::string_view public_key_base64_der, ByteView plaintext) {
  ZYQ_TRY_CTX(Bytes der, base64_decode(public_key_base64_der), "invalid RSA public key encoding");
  KeyPtr key = parse_public_key(der);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return make_error("invalid RSA public key");
  CtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr), &EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
    return make_error("failed to prepare RSA encryption");
  std::size_t len = 0;
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &len, plaintext.data(), plaintext.size()) != 1)
    return make_error("RSA encryption failed");
  Bytes out(len);
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &len, plaintext.data(), plaintext.size()) != 1)
    return make_error("RSA encryption failed (plaintext too long for the key?)");
  out.resize(len);
  return out;
}

}  // namespace zyq::crypto
