#pragma once
// Saved BRAIN credentials for the automatic sign-in: a credential-store entry per user
// and an encrypted copy ("brain-enc-v1:" + base64) in the user's `brain_users` row.

#include "app_state/app_storage.h"
#include "base/result.h"
#include "crypto/aes_gcm_siv.h"
#include "crypto/bytes.h"
#include "json/record.h"
#include "storage/secure_store/secure_store.h"

#include <optional>
#include <string>

namespace zyq::keys {

inline constexpr const char* kBrainCredentialsService = "com.pemrox.zyq-qorvel.brain-auth";
inline constexpr std::string_view kBrainCredentialsBlobPrefix = "brain-enc-v1:";

struct BrainCredentialSecret {
  std::string username;
  std::string password;
};

struct SavedBrainCredentials {
  std::string brain_user_id;
  BrainCredentialSecret credentials;
  std::optional<std::string> last_verified_at;
};

// Keeps both copies and marks the user's row. A user without a `brain_users` row is
// an error; a credential-store failure is logged and the encrypted copy still counts.
Status save_brain_credentials(const AppStorage& storage, const std::string& brain_user_id,
                              const std::string& username, const std::string& password,
                              secure_store::SecureStore& store = secure_store::process_secure_store());

// The credentials of the most recently verified user, or nothing when none are usable.
Result<std::optional<SavedBrainCredentials>> load_saved_brain_credentials(
    const AppStorage& storage, secure_store::SecureStore& store = secure_store::process_secure_store());

Status clear_saved_brain_credentials(const AppStorage& storage, const std::string& brain_user_id,
                                     secure_store::SecureStore& store = secure_store::process_secure_store());

// Nothing when the store has no entry for the user.
Result<std::optional<BrainCredentialSecret>> read_brain_credentials_entry(
    const std::string& brain_user_id, secure_store::SecureStore& store = secure_store::process_secure_store());

// Success also when there was no entry.
Status delete_brain_credentials_entry(const std::string& brain_user_id,
                                      secure_store::SecureStore& store = secure_store::process_secure_store());

// Nothing when `payload` is not a blob (no prefix); an error when it is one that does
// not decode, authenticate or parse.
Result<std::optional<BrainCredentialSecret>> decrypt_brain_credentials_blob(std::string_view payload);

// The blob of `credentials` (deterministic: key and nonce are fixed).
Result<std::string> encrypt_brain_credentials_blob(const BrainCredentialSecret& credentials);

// The cipher key: SHA-256 of the 41-byte credentials key label (a build setting).
crypto::Aes256GcmSivKey derive_brain_credentials_key();
Result<crypto::Bytes> seal_credentials(const crypto::Aes256GcmSivKey& cipher, crypto::ByteView nonce,
                                       crypto::ByteView plaintext);
Result<crypto::Bytes> open_credentials(const crypto::Aes256GcmSivKey& cipher, crypto::ByteView nonce,
                                       crypto::ByteView sealed);
// The fixed 12-byte nonce of every blob (a build setting).
crypto::ByteView brain_credentials_nonce();

}  // namespace zyq::keys

template <>
struct zyq::json::RecordSpec<zyq::keys::BrainCredentialSecret> {
  static constexpr std::string_view name = "BrainCredentialSecret";
  static constexpr auto fields =
      std::make_tuple(required_field("username", &zyq::keys::BrainCredentialSecret::username),
                      required_field("password", &zyq::keys::BrainCredentialSecret::password));
};
