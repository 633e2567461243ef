/*
 * AES-256-GCM-SIV sealing and opening through libgcrypt. Both directions first run a one-time
 * library initialisation, then open a handle with the key, the 12-byte nonce and any associated
 * data. Sealing writes the ciphertext and appends the tag. Opening splits the tag off the end and
 * hands it to the cipher before decrypting, and clears the output when the check fails.
 */
#include "crypto/aes_gcm_siv.h"

#include <gcrypt.h>

#include <memory>
#include <mutex>

namespace zyq::crypto {
namespace {

void init_gcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Setup is skipped when other code in the process has already finished libgcrypt
    // initialisation. Otherwise the version check runs first, as libgcrypt requires, and secure
    // memory is turned off before initialisation is marked finished.
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      gcry_check_version(nullptr);
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
  });
}

// The deleter lets Handle own the cipher handle, so every early return closes it.
struct HandleCloser {
  void operator()(gcry_cipher_hd_t h) const { gcry_cipher_close(h); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<gcry_cipher_hd_t>, HandleCloser>;

Result<Handle> open_handle(const Aes256GcmSivKey& key, ByteView nonce, ByteView aad) {
  init_gcrypt();
  if (nonce.size() != kGcmSivNonceBytes) return make_error("AES-256-GCM-SIV nonce must be 12 bytes");
  gcry_cipher_hd_t raw = nullptr;
  if (gcry_cipher_open(&raw, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM_SIV, 0) != 0)
    return make_error("failed to open AES-256-GCM-SIV cipher");
  Handle h(raw);
  if (gcry_cipher_setkey(h.get(), key.bytes.data(), key.bytes.size()) != 0)
    return make_error("failed to set AES-256-GCM-SIV key");
  if (gcry_cipher_setiv(h.get(), nonce.data(), nonce.size()) != 0)
    return make_error("failed to set AES-256-GCM-SIV nonce");
  // Empty associated data is skipped, so an empty view and the default argument behave the same.
  if (!aad.empty() && gcry_cipher_authenticate(h.get(), aad.data(), aad.size()) != 0)
    return make_error("failed to add AES-256-GCM-SIV associated data");
  return h;
}

}  // namespace

Result<Bytes> aes256_gcm_siv_seal(const Aes256GcmSivKey& key, ByteView nonce, ByteView plaintext,
                                  ByteView associated_data) {
  if (plaintext.size() > kGcmSivMaxPlaintextBytes) return make_error("AES-256-GCM-SIV plaintext too long");
  ZYQ_TRY(Handle h, open_handle(key, nonce, associated_data));
  Bytes out(plaintext.size() + kGcmSivTagBytes);
  // gcry_cipher_final marks the following call as the last piece of data, which this mode needs
  // before it can produce or check the tag.
  gcry_cipher_final(h.get());
  if (gcry_cipher_encrypt(h.get(), out.data(), plaintext.size(), plaintext.data(), plaintext.size()) != 0)
    return make_error("AES-256-GCM-SIV encryption failed");
  if (gcry_cipher_gettag(h.get(), out.data() + plaintext.size(), kGcmSivTagBytes) != 0)
    return make_error("failed to read AES-256-GCM-SIV tag");
  return out;
}

Result<Bytes> aes256_gcm_siv_open(const Aes256GcmSivKey& key, ByteView nonce, ByteView sealed,
                                  ByteView associated_data) {
  if (sealed.size() < kGcmSivTagBytes) return make_error("AES-256-GCM-SIV input shorter than its tag");
  ZYQ_TRY(Handle h, open_handle(key, nonce, associated_data));
  // The tag is the last 16 bytes: a 20-byte input gives 4 bytes of plaintext, and exactly 16 bytes
  // give an empty plaintext.
  std::size_t n = sealed.size() - kGcmSivTagBytes;
  if (gcry_cipher_set_decryption_tag(h.get(), sealed.data() + n, kGcmSivTagBytes) != 0)
    return make_error("failed to set AES-256-GCM-SIV tag");
  Bytes out(n);
  gcry_cipher_final(h.get());
  // libgcrypt compares the tag in constant time and reports a mismatch here.
  if (gcry_cipher_decrypt(h.get(), out.data(), n, sealed.data(), n) != 0) {
    gcry_cipher_final(h.get());
    // The buffer is zeroed so no unauthenticated plaintext remains in memory when the error is
    // returned.
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    return make_error("AES-256-GCM-SIV authentication failed");
  }
  return out;
}

}  // namespace zyq::crypto
