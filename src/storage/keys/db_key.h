#pragma once
// The one key of every local database: 64 lower-case hexadecimal characters from 32
// random bytes, kept in the credential store and in the fallback file ".db-key".

#include "base/result.h"
#include "storage/secure_store/secure_store.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zyq::keys {

inline constexpr const char* kDbKeyService = "com.pemrox.zyq-qorvel.db-key";
inline constexpr const char* kDbKeyAccount = "current";
inline constexpr const char* kDbKeyFileName = ".db-key";

// Whether `key` opens the existing bootstrap database; nullopt when there is no
// database to ask (or it cannot be read at all).
using DbKeyProbe = std::function<std::optional<bool>(const std::string& key)>;

// Asks the encrypted database at `db_path` without changing it.
DbKeyProbe encrypted_db_probe(std::filesystem::path db_path);

// Finds the key (credential store first, then the fallback file) or makes one. When
// both copies hold different keys, the one that opens the bootstrap database wins and
// a working key is never overwritten. An empty `probe` asks the bootstrap database in
// `app_data_dir`.
Result<std::string> load_or_create_db_key(
    const std::filesystem::path& app_data_dir,
    secure_store::SecureStore& store = secure_store::process_secure_store(),
    const DbKeyProbe& probe = {});

Status save_db_key_to_credential_store(
    const std::string& key, secure_store::SecureStore& store = secure_store::process_secure_store());

// Atomic: a temporary file in the same folder, fsync, rename; mode 0600.
Status write_db_key_fallback(const std::filesystem::path& app_data_dir, const std::string& key);

}  // namespace zyq::keys
