/*
 * Checks the crypto helpers against published test vectors and against malformed input: Base64
 * encoding with strict decoding, SHA-256 and HMAC-SHA-256, AES-256-CBC with PKCS#7 padding,
 * AES-256-GCM-SIV, RSA PKCS#1 v1.5 encryption to a Base64 public key, and random draws. Each test
 * pairs a known answer or round trip with inputs that must come back as a failed result. The RSA
 * test decrypts with OpenSSL directly, so the helper is checked against a separate implementation
 * and not only against itself.
 */
#include "crypto/aes_cbc.h"
#include "crypto/aes_gcm_siv.h"
#include "crypto/base64.h"
#include "crypto/hex.h"
#include "crypto/hmac_sha256.h"
#include "crypto/random.h"
#include "crypto/rsa_encrypt.h"
#include "crypto/sha256.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace zyq::crypto {
namespace {

// Reads the hex two characters at a time, and the i + 1 bound drops an odd trailing character. It
// is meant only for the well-formed literals in this file, because std::stoi throws on a pair that
// does not start with a hex digit.
Bytes unhex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

TEST(Base64, RoundTripAndStrictness) {
  const std::vector<std::pair<std::string, std::string>> known = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"\xff\xfe\xfd", "//79"}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : known) {
    EXPECT_EQ(base64_encode(as_bytes(plain)), encoded);
    auto back = base64_decode(encoded);
    ASSERT_TRUE(back.ok()) << encoded;
    EXPECT_EQ(to_string(*back), plain);
  }
  // The decoder must reject each of these: missing padding, short padding, non-zero leftover bits
  // ("Zh==", "Zm9="), inner or trailing white space, excess padding, the URL-safe alphabet,
  // leading padding and padding followed by more data.
  for (std::string bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Z===", "Zm-_", "=Zm9", "Zg==Zg=="})
    EXPECT_FALSE(base64_decode(bad).ok()) << bad;
}

TEST(Digests, KnownVectors) {
  EXPECT_EQ(hex_lower(sha256(as_bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231, test case 2.
  EXPECT_EQ(hex_lower(hmac_sha256(as_bytes("Jefe"), as_bytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // Empty inputs (a webhook signature signs an empty message under its key).
  EXPECT_EQ(hex_lower(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The key holds a newline and the message is empty, so this covers HMAC over zero message bytes.
  EXPECT_EQ(hex_lower(hmac_sha256(as_bytes("1599360473\nsecret"), {})),
            "ab88ecc0d88ccb9d49e49b90579ebac896add3f950fdcfb6da420dcd480ab065");
}

TEST(AesCbc, KnownVectorRoundTripAndErrors) {
  // NIST SP 800-38A F.2.5, first block; PKCS#7 adds one block of padding.
  Bytes key = unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  // With a 32-byte key this is AES-256, and the key must be exactly 32 bytes (see the 16-byte
  // rejection below).
  Bytes iv = unhex("000102030405060708090a0b0c0d0e0f");
  Bytes plain = unhex("6bc1bee22e409f96e93d7e117393172a");
  auto sealed = aes256_cbc_encrypt(key, iv, plain);
  ASSERT_TRUE(sealed.ok());
  // A 16-byte plaintext is a whole block, so PKCS#7 appends a full 16-byte padding block: 16 + 16
  // = 32.
  ASSERT_EQ(sealed->size(), 32u);
  // Only the first block is compared because the published vector has no padding block. The second
  // block is the encrypted padding.
  EXPECT_EQ(hex_lower(ByteView(*sealed).first(16)), "f58c4c04d6e5f1ba779eabfb5f7bfbd6");
  auto opened = aes256_cbc_decrypt(key, iv, *sealed);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, plain);

  // A 16-byte key is refused rather than treated as AES-128.
  EXPECT_FALSE(aes256_cbc_encrypt(ByteView(key).first(16), iv, plain).ok());
  // 31 bytes is not a multiple of the 16-byte block, so decryption must fail before it unpads.
  EXPECT_FALSE(aes256_cbc_decrypt(key, iv, ByteView(*sealed).first(31)).ok());
  Bytes wrong_key = key;
  wrong_key[0] ^= 1;
  auto garbled = aes256_cbc_decrypt(wrong_key, iv, *sealed);
  // CBC has no authentication, so both outcomes are accepted. The test only requires that the
  // original plaintext never comes back.
  if (garbled.ok()) {
    EXPECT_NE(*garbled, plain);  // padding may happen to look valid
  }
}

TEST(AesGcmSiv, Rfc8452VectorsAndTampering) {
  Aes256GcmSivKey key;
  key.bytes[0] = 1;
  // The nonce is 12 bytes. An 8-byte nonce is rejected further down.
  Bytes nonce = unhex("030000000000000000000000");
  struct Case {
    const char* plain;
    const char* sealed;
  };
  // RFC 8452, appendix C.2 (AES-256-GCM-SIV, no associated data).
  const std::vector<Case> cases = {
      {"", "07f5f4169bbf55a8400cd47ea6fd400f"},
      {"0100000000000000", "c2ef328e5c71c83b843122130f7364b761e0b97427e3df28"},
  };
  for (const auto& c : cases) {
    auto sealed = aes256_gcm_siv_seal(key, nonce, unhex(c.plain));
    ASSERT_TRUE(sealed.ok());
    // The sealed form is ciphertext followed by the tag. The empty plaintext gives 32 hex digits
    // (tag only, 16 bytes), and the 8-byte plaintext gives 48 (8 + 16).
    EXPECT_EQ(hex_lower(*sealed), c.sealed);
    auto opened = aes256_gcm_siv_open(key, nonce, *sealed);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(hex_lower(*opened), c.plain);
  }

  auto sealed = aes256_gcm_siv_seal(key, nonce, as_bytes("secret text"));
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(sealed->size(), 11u + kGcmSivTagBytes);
  // Each byte is altered in turn, ciphertext and tag alike, and every single change must fail
  // authentication.
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    Bytes altered = *sealed;
    altered[i] ^= 0x40;
    EXPECT_FALSE(aes256_gcm_siv_open(key, nonce, altered).ok()) << i;
  }
  // 15 bytes is shorter than a tag, so opening fails on length alone.
  EXPECT_FALSE(aes256_gcm_siv_open(key, nonce, ByteView(*sealed).first(15)).ok());
  Bytes other_nonce = nonce;
  other_nonce[0] = 4;
  EXPECT_FALSE(aes256_gcm_siv_open(key, other_nonce, *sealed).ok());
  EXPECT_FALSE(aes256_gcm_siv_seal(key, ByteView(nonce).first(8), as_bytes("x")).ok());
}

TEST(RsaEncrypt, DecryptsWithThePrivateKey) {
  // A 2048-bit key gives a modulus of k = 256 bytes, which fixes the ciphertext length checked
  // below.
  EVP_PKEY* pkey = EVP_RSA_gen(2048);
  ASSERT_NE(pkey, nullptr);
  unsigned char* der = nullptr;
  // With *der null, i2d_PUBKEY allocates the SubjectPublicKeyInfo DER itself, and that buffer is
  // released with OPENSSL_free.
  int der_len = i2d_PUBKEY(pkey, &der);
  ASSERT_GT(der_len, 0);
  std::string public_b64 = base64_encode(ByteView(der, static_cast<std::size_t>(der_len)));
  OPENSSL_free(der);

  auto sealed = rsa_pkcs1v15_encrypt(public_b64, as_bytes("envelope key"));
  ASSERT_TRUE(sealed.ok()) << sealed.error().full();
  EXPECT_EQ(sealed->size(), 256u);

  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
  // The buffer is sized to the modulus, and EVP_PKEY_decrypt then shrinks len to the real
  // plaintext length (12 for "envelope key").
  Bytes plain(256);
  std::size_t len = plain.size();
  ASSERT_EQ(EVP_PKEY_decrypt(ctx, plain.data(), &len, sealed->data(), sealed->size()), 1);
  plain.resize(len);
  EXPECT_EQ(to_string(plain), "envelope key");
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pkey);

  EXPECT_FALSE(rsa_pkcs1v15_encrypt("not base64!", as_bytes("x")).ok());
  // The first call fails at Base64 decoding, and this one fails at key parsing of well-formed
  // Base64.
  EXPECT_FALSE(rsa_pkcs1v15_encrypt(base64_encode(as_bytes("not a key")), as_bytes("x")).ok());
  auto spki = base64_decode(public_b64);
  ASSERT_TRUE(spki.ok());
  EXPECT_TRUE(parse_rsa_public_key_der(*spki).ok());
  Bytes trailing = *spki;
  trailing.push_back(0);
  // The parser requires the DER to fill the input exactly, so one extra byte fails here and one
  // missing byte fails on the next line.
  EXPECT_FALSE(parse_rsa_public_key_der(trailing).ok());
  EXPECT_FALSE(parse_rsa_public_key_der(ByteView(*spki).first(spki->size() - 1)).ok());
  auto key = parse_rsa_public_key_der(*spki);
  // PKCS#1 v1.5 fits at most k - 11 = 245 bytes in a 256-byte modulus, and 256 - 10 = 246 is one
  // byte too many.
  EXPECT_FALSE(rsa_pkcs1v15_encrypt(*key, Bytes(256 - 10, 1)).ok());  // over k - 11 bytes
}

TEST(Random, DistinctDraws) {
  auto a = random_bytes(32);
  auto b = random_bytes(32);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 32u);
  // Two independent 32-byte draws colliding is practically impossible, so equality would mean the
  // generator repeats.
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace zyq::crypto
