#pragma once
// AES-256-GCM-SIV (RFC 8452): nonce-misuse resistant, so a fixed nonce leaks only
// whether two plaintexts are equal.

#include "base/result.h"
#include "crypto/bytes.h"

#include <array>

namespace zyq::crypto {

constexpr std::size_t kGcmSivKeyBytes = 32;
constexpr std::size_t kGcmSivNonceBytes = 12;
constexpr std::size_t kGcmSivTagBytes = 16;
// RFC 8452 limits the plaintext to 2^36 bytes.
constexpr std::uint64_t kGcmSivMaxPlaintextBytes = std::uint64_t{1} << 36;

struct Aes256GcmSivKey {
  std::array<std::uint8_t, kGcmSivKeyBytes> bytes{};
};

// Returns the ciphertext (as long as the plaintext) followed by the 16-byte tag.
Result<Bytes> aes256_gcm_siv_seal(const Aes256GcmSivKey& key, ByteView nonce, ByteView plaintext,
                                  ByteView associated_data = {});
// Fails when `sealed` is shorter than the tag or the tag does not match; no plaintext
// is returned then.
Result<Bytes> aes256_gcm_siv_open(const Aes256GcmSivKey& key, ByteView nonce, ByteView sealed,
                                  ByteView associated_data = {});

}  // namespace zyq::crypto
