/*
 * Checks a file against a minisign signature. The key and the signature arrive as base64 of their
 * text files: decode_text unwraps them, split_lines breaks the text into lines, and the parsers
 * decode the payload lines into fixed-size fields after checking lengths and algorithm tags.
 * verify_minisign_file requires matching key ids and verifies the Ed25519 signature over the file
 * or over its BLAKE2b hash. It then verifies the global signature over the signature bytes and
 * trusted comment, and returns that comment only when both checks pass.
 */
#include "app_updates/minisign.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/base64.h"

namespace zyq::app_updates {
namespace {

constexpr std::size_t kKeyIdBytes = 8;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<unsigned char, kKeyIdBytes> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

// A trailing '\r' is stripped so CRLF text parses the same way. A final newline adds no empty
// line, while blank lines inside are kept, so line positions stay fixed.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

Result<std::string> decode_text(std::string_view base64, const char* what) {
  auto bytes = crypto::base64_decode(base64);
  if (!bytes.ok())
    return std::move(bytes).error().context(std::string("invalid ") + what + " encoding");
  return crypto::to_string(*bytes);
}

// The decoded payload must be exactly 2 + 8 + 32 = 42 bytes and start with "Ed"; lines after the
// second are ignored.
Result<PublicKey> parse_public_key(std::string_view base64) {
  ZYQ_TRY(std::string text, decode_text(base64, "public key"));
  auto lines = split_lines(text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix))
    return make_error("malformed public key");
  auto raw = crypto::base64_decode(lines[1]);
  if (!raw.ok() || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES ||
      (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return make_error("malformed public key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, kKeyIdBytes);
  std::memcpy(key.key.data(), raw->data() + 2 + kKeyIdBytes, key.key.size());
  return key;
}

Result<Signature> parse_signature(std::string_view base64) {
  ZYQ_TRY(std::string text, decode_text(base64, "signature"));
  auto lines = split_lines(text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix))
    return make_error("malformed signature");
  auto raw = crypto::base64_decode(lines[1]);
  auto global = crypto::base64_decode(lines[3]);
  // The signature payload must be 2 + 8 + 64 = 74 bytes and the global signature 64 bytes.
  if (!raw.ok() || raw->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || !global.ok() ||
      global->size() != crypto_sign_BYTES)
    return make_error("malformed signature");
  Signature sig;
  // "Ed" signs the file itself and "ED" its hash; any other tag is refused.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.prehashed = false;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.prehashed = true;
  } else {
    return make_error("unsupported signature algorithm");
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, kKeyIdBytes);
  std::memcpy(sig.signature.data(), raw->data() + 2 + kKeyIdBytes, sig.signature.size());
  // Only the text after the prefix is kept, because that text is what the global signature covers.
  sig.trusted_comment = lines[2].substr(kTrustedPrefix.size());
  std::memcpy(sig.global_signature.data(), global->data(), sig.global_signature.size());
  return sig;
}

Result<std::vector<unsigned char>> signed_message(const std::filesystem::path& path,
                                                  bool prehashed) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error("failed to open " + path.string());
  std::vector<unsigned char> out;
  // The file is streamed in 64 KiB chunks into an unkeyed 64-byte BLAKE2b hash, so memory stays
  // bounded; the plain form instead reads the whole file into memory.
  if (prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buffer(1 << 16);
    // The read that reaches end of file sets failbit and ends the loop, but its partial chunk is
    // still hashed through gcount.
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      const auto got = in.gcount();
      if (got > 0)
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                  static_cast<unsigned long long>(got));
    }
    // Only bad marks a real read error, since eof and fail are expected at the end.
    if (in.bad()) return make_error("failed to read " + path.string());
    out.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&state, out.data(), out.size());
    return out;
  }
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return make_error("failed to read " + path.string());
  return out;
}

}  // namespace

// Only parses the key; no libsodium function is called, so no sodium_init is needed here.
Status check_minisign_public_key(std::string_view public_key_base64) {
  ZYQ_TRY_STATUS(parse_public_key(public_key_base64));
  return ok_status();
}

Result<std::string> verify_minisign_file(const std::filesystem::path& path,
                                         std::string_view public_key_base64,
                                         std::string_view signature_base64) {
  // sodium_init also succeeds when libsodium is already initialised, so calling it on every
  // verification is fine.
  if (sodium_init() < 0) return make_error("failed to initialise libsodium");
  ZYQ_TRY(PublicKey key, parse_public_key(public_key_base64));
  ZYQ_TRY(Signature sig, parse_signature(signature_base64));
  // The key ids are compared before the file is opened, so a wrong key fails without reading the
  // file.
  if (sig.key_id != key.key_id) return make_error("the signature was made with another key");
  ZYQ_TRY(auto message, signed_message(path, sig.prehashed));
  if (crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(),
                                  key.key.data()) != 0)
    return make_error("signature verification failed");
  // The global message is the 64 signature bytes followed by the trusted comment, so a 10-byte
  // comment gives 74 bytes.
  std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return make_error("trusted comment signature verification failed");
  return std::move(sig.trusted_comment);
}

}  // namespace zyq::app_updates
