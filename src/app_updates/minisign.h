#pragma once
// Verification of minisign signatures (Ed25519) with libsodium.
//
// Public key file: "untrusted comment: ...", then base64 of "Ed" + 8-byte key id +
// 32-byte key. Signature file: "untrusted comment: ...", base64 of the algorithm
// ("Ed": over the file itself; "ED": over its BLAKE2b-512 hash) + key id + 64-byte
// signature, "trusted comment: ...", base64 of the global signature over the signature
// bytes followed by the trusted comment. Update settings and offers carry both files as
// standard base64 of their text.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zyq::app_updates {

// Fails when the text is not a minisign public key.
Status check_minisign_public_key(std::string_view public_key_base64);

// Checks the signature of the file at `path` and the global signature of its trusted
// comment, and gives that comment, now known to be the signer's. Fails on a malformed
// key or signature, a key id that does not match, or either signature not verifying.
Result<std::string> verify_minisign_file(const std::filesystem::path& path,
                                         std::string_view public_key_base64,
                                         std::string_view signature_base64);

}  // namespace zyq::app_updates
