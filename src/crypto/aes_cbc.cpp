/*
 * AES-256-CBC through OpenSSL's EVP interface. Both directions share one routine that checks the
 * sizes, runs update then final into one buffer, and trims that buffer to the bytes written. As a
 * result PKCS#7 padding is added on encryption and checked and removed on decryption.
 */
#include "crypto/aes_cbc.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace zyq::crypto {
namespace {

using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

Result<Bytes> run(bool encrypt, ByteView key, ByteView iv, ByteView input) {
  if (key.size() != 32) return make_error("AES-256-CBC key must be 32 bytes");
  if (iv.size() != 16) return make_error("AES-256-CBC IV must be 16 bytes");
  // The limit keeps the int cast below in range, with room left for the padding block.
  if (input.size() > static_cast<std::size_t>(INT_MAX - 32)) return make_error("AES-256-CBC input too large");
  if (!encrypt && (input.empty() || input.size() % 16 != 0))
    return make_error("AES-256-CBC ciphertext is not a whole number of blocks");
  CtxPtr ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return make_error("failed to allocate cipher context");
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1)
    return make_error("failed to initialise AES-256-CBC");
  // Encryption can add at most one full padding block, so 16 spare bytes suffice: 32 bytes in give
  // 48 out.
  Bytes out(input.size() + 16);
  int len = 0;
  int total = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &len, input.data(), static_cast<int>(input.size())) != 1)
    return make_error(encrypt ? "AES-256-CBC encryption failed" : "AES-256-CBC decryption failed");
  total = len;
  // On decryption, a failing final step is reported as invalid padding.
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + total, &len) != 1)
    return make_error(encrypt ? "AES-256-CBC encryption failed" : "AES-256-CBC padding is invalid");
  total += len;
  out.resize(static_cast<std::size_t>(total));
  return out;
}

}  // namespace

Result<Bytes> aes256_cbc_encrypt(ByteView key, ByteView iv, ByteView plaintext) {
  return run(true, key, iv, plaintext);
}

Result<Bytes> aes256_cbc_decrypt(ByteView key, ByteView iv, ByteView ciphertext) {
  return run(false, key, iv, ciphertext);
}

}  // namespace zyq::crypto
