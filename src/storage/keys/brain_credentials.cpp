/*
 * Keeps a Brain user's username and password in two places: a JSON entry in the secure store under
 * kBrainCredentialsService, keyed by user id, and an encrypted copy in that user's brain_users row
 * of the bootstrap database. The copy is AES-256-GCM-SIV over the same JSON text, using a key that
 * is the SHA-256 of a build-time label and a build-time nonce, and it is written as
 * kBrainCredentialsBlobPrefix followed by base64. Saving writes the row before the store. Loading
 * reads the store entry first, falls back to the encrypted copy, and clears the saved state when
 * neither yields credentials and the store answered.
 */
#include "storage/keys/brain_credentials.h"

#include "base/log.h"
#include "crypto/base64.h"
#include "crypto/sha256.h"
#include "storage/db/app_databases.h"
#include "storage/db/timestamp.h"

namespace zyq::keys {
namespace {

// Both values come from the build settings (src/storage/keys/CMakeLists.txt).
constexpr char kKeyLabel[] = ZYQ_BRAIN_CREDENTIALS_KEY_LABEL;
constexpr char kNonce[] = ZYQ_BRAIN_CREDENTIALS_NONCE;
// sizeof counts the terminating NUL, hence the - 1; the build fails if either value has another
// length.
static_assert(sizeof kKeyLabel - 1 == 41, "the credentials key label is 41 bytes");
static_assert(sizeof kNonce - 1 == crypto::kGcmSivNonceBytes, "the credentials nonce is 12 bytes");

auto log() { return logger("zyq_qorvel_lib::storage::brain_credentials"); }

std::string for_user(const char* what, const std::string& brain_user_id) {
  return std::string(what) + " " + brain_user_id;
}

// Stores the encrypted copy, marks the row as saved and stamps last_verified_at with the current
// time.
Status write_saved_row(const AppStorage& storage, const std::string& brain_user_id, const std::string& blob) {
  ZYQ_TRY(auto db, open_bootstrap_db(storage));
  ZYQ_TRY(auto stmt, db.prepare("UPDATE brain_users SET has_saved_credentials = 1, "
                                "saved_credentials_payload = ?2, last_verified_at = ?3 "
                                "WHERE brain_user_id = ?1"));
  stmt.bind_text(1, brain_user_id).bind_text(2, blob).bind_text(3, db_timestamp_now());
  ZYQ_TRY_STATUS(stmt.run());
  // An UPDATE that matches no row still succeeds, so changes() is checked: a user id with no row
  // fails the save.
  if (db.changes() == 0)
    return make_error("no stored Brain user with this id")
        .context(for_user("failed to save Brain credentials for", brain_user_id));
  return ok_status();
}

}  // namespace

crypto::ByteView brain_credentials_nonce() { return crypto::as_bytes(std::string_view(kNonce, sizeof kNonce - 1)); }

// Hashing the label yields exactly the 32 bytes the key holds, and the same label always gives the
// same key, so a copy sealed by one call opens in a later process.
crypto::Aes256GcmSivKey derive_brain_credentials_key() {
  crypto::Aes256GcmSivKey key;
  key.bytes = crypto::sha256(crypto::as_bytes(std::string_view(kKeyLabel, sizeof kKeyLabel - 1)));
  return key;
}

Result<crypto::Bytes> seal_credentials(const crypto::Aes256GcmSivKey& cipher, crypto::ByteView nonce,
                                       crypto::ByteView plaintext) {
  return crypto::aes256_gcm_siv_seal(cipher, nonce, plaintext);
}

Result<crypto::Bytes> open_credentials(const crypto::Aes256GcmSivKey& cipher, crypto::ByteView nonce,
                                       crypto::ByteView sealed) {
  return crypto::aes256_gcm_siv_open(cipher, nonce, sealed);
}

Result<std::string> encrypt_brain_credentials_blob(const BrainCredentialSecret& credentials) {
  const std::string plaintext = json::to_json_text(credentials);
  auto sealed = seal_credentials(derive_brain_credentials_key(), brain_credentials_nonce(),
                                 crypto::as_bytes(plaintext));
  if (!sealed.ok()) return std::move(sealed).error().context("failed to encrypt Brain credentials");
  // The prefix marks a payload as this encrypted form; decrypt_brain_credentials_blob tests for it
  // before decoding.
  return std::string(kBrainCredentialsBlobPrefix) + crypto::base64_encode(*sealed);
}

Result<std::optional<BrainCredentialSecret>> decrypt_brain_credentials_blob(std::string_view payload) {
  // A payload without the prefix, an empty one included, is not an error but means no credentials:
  // an empty optional, which load_saved_brain_credentials treats as having no copy.
  if (payload.size() < kBrainCredentialsBlobPrefix.size() ||
      payload.substr(0, kBrainCredentialsBlobPrefix.size()) != kBrainCredentialsBlobPrefix)
    return std::optional<BrainCredentialSecret>{};
  auto sealed = crypto::base64_decode(payload.substr(kBrainCredentialsBlobPrefix.size()));
  if (!sealed.ok()) return std::move(sealed).error().context("failed to decode encrypted Brain credentials");
  auto plain = open_credentials(derive_brain_credentials_key(), brain_credentials_nonce(), *sealed);
  // Opening fails when the sealed bytes do not authenticate under this key and nonce, for example
  // after the label or nonce changed.
  if (!plain.ok()) return std::move(plain).error().context("failed to decrypt Brain credentials");
  auto secret = json::read_json_text<BrainCredentialSecret>(crypto::to_string(*plain));
  if (!secret.ok()) return std::move(secret).error().context("invalid Brain credentials plaintext");
  return std::optional<BrainCredentialSecret>{std::move(secret).value()};
}

Result<std::optional<BrainCredentialSecret>> read_brain_credentials_entry(const std::string& brain_user_id,
                                                                          secure_store::SecureStore& store) {
  auto secret = store.get(kBrainCredentialsService, brain_user_id);
  if (!secret.ok())
    return std::move(secret).error().context(for_user("failed to load Brain credentials for", brain_user_id));
  // The store answered but holds no entry for this user, which means no credentials rather than an
  // error.
  if (!secret.value()) return std::optional<BrainCredentialSecret>{};
  auto parsed = json::read_json_text<BrainCredentialSecret>(*secret.value());
  if (!parsed.ok())
    return std::move(parsed).error().context(
        for_user("failed to parse Brain credentials payload for", brain_user_id));
  return std::optional<BrainCredentialSecret>{std::move(parsed).value()};
}

Status delete_brain_credentials_entry(const std::string& brain_user_id, secure_store::SecureStore& store) {
  auto removed = store.remove(kBrainCredentialsService, brain_user_id);
  if (!removed.ok())
    return std::move(removed).error().context(for_user("failed to delete Brain credentials for", brain_user_id));
  return ok_status();
}

Status save_brain_credentials(const AppStorage& storage, const std::string& brain_user_id,
                              const std::string& username, const std::string& password,
                              secure_store::SecureStore& store) {
  const BrainCredentialSecret credentials{username, password};
  ZYQ_TRY(std::string blob, encrypt_brain_credentials_blob(credentials));
  // The row first: without it nothing counts as saved, and no secret is left behind in
  // the credential store for a user this installation does not know.
  ZYQ_TRY_STATUS(write_saved_row(storage, brain_user_id, blob));
  // A store failure is only logged, because the row already holds the encrypted copy that loading
  // falls back to.
  if (auto s = store.set(kBrainCredentialsService, brain_user_id, json::to_json_text(credentials)); !s.ok())
    log()->warn("{}; the encrypted copy is kept",
                std::move(s).error().context(for_user("failed to save Brain credentials for", brain_user_id)).full());
  return ok_status();
}

Status clear_saved_brain_credentials(const AppStorage& storage, const std::string& brain_user_id,
                                     secure_store::SecureStore& store) {
  // A failed store deletion is only logged, so the row is still cleared and nothing counts as
  // saved afterwards.
  if (auto s = delete_brain_credentials_entry(brain_user_id, store); !s.ok()) log()->warn("{}", s.error().full());
  ZYQ_TRY(auto db, open_bootstrap_db(storage));
  ZYQ_TRY(auto stmt, db.prepare("UPDATE brain_users SET has_saved_credentials = 0, "
                                "saved_credentials_payload = NULL, last_verified_at = NULL "
                                "WHERE brain_user_id = ?1"));
  stmt.bind_text(1, brain_user_id);
  return stmt.run();
}

Result<std::optional<SavedBrainCredentials>> load_saved_brain_credentials(const AppStorage& storage,
                                                                          secure_store::SecureStore& store) {
  using Loaded = std::optional<SavedBrainCredentials>;
  std::string brain_user_id;
  std::optional<std::string> last_verified_at;
  std::optional<std::string> payload;
  {
    ZYQ_TRY(auto db, open_bootstrap_db(storage));
    // Only the most recently verified user with saved credentials is loaded; a user never verified
    // is ordered by their last authentication.
    ZYQ_TRY(auto stmt, db.prepare("SELECT brain_user_id, last_verified_at, saved_credentials_payload "
                                  "FROM brain_users WHERE has_saved_credentials = 1 "
                                  "ORDER BY COALESCE(last_verified_at, last_authenticated_at) DESC LIMIT 1"));
    ZYQ_TRY(bool row, stmt.step());
    if (!row) return Loaded{};
    brain_user_id = stmt.text(0);
    last_verified_at = stmt.opt_text(1);
    payload = stmt.opt_text(2);
  }

  auto entry = read_brain_credentials_entry(brain_user_id, store);
  // A store entry wins over the encrypted copy even when both exist.
  if (entry.ok() && entry.value())
    return Loaded{SavedBrainCredentials{brain_user_id, std::move(*entry.value()), last_verified_at}};
  const bool store_failed = !entry.ok();
  if (store_failed) log()->warn("{}; trying the encrypted copy", entry.error().full());

  std::optional<BrainCredentialSecret> from_blob;
  if (payload) {
    // A copy that fails to decode, decrypt or parse ends the load with that error, and nothing is
    // cleared.
    ZYQ_TRY(from_blob, decrypt_brain_credentials_blob(*payload));
  }
  if (from_blob) return Loaded{SavedBrainCredentials{brain_user_id, std::move(*from_blob), last_verified_at}};
  // With the store unreachable its entry may still exist, so nothing is cleared.
  if (store_failed) return Loaded{};
  // The store answered with no entry and the row has no usable copy, so the saved flag and payload
  // are reset before the load reports that nothing is saved.
  ZYQ_TRY_STATUS(clear_saved_brain_credentials(storage, brain_user_id, store));
  return Loaded{};
}

}  // namespace zyq::keys
