#pragma once
// Opening an encrypted database file with the database key and proving the key fits.

#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "storage/db/connection.h"

namespace zyq {

// Busy time-out of every connection: the engine retries a locked database this long.
inline constexpr int kDbBusyTimeoutMs = 5000;
// Page cache of each connection: large enough that a pool of 100,000 expressions is
// written in one pass instead of spilling (and encrypting) pages mid-transaction.
inline constexpr int kDbPageCacheKib = 16384;
// Page cache of a connection that reads the whole library (the list, the statistics): a
// pass that no narrow index serves, or an index larger than the default cache, would be
// decrypted page by page on every call. The cache only grows as far as the file.
inline constexpr int kLibraryPageCacheKib = 131072;
// Gives `db` that cache; it keeps it for as long as it lives (pooled with it).
Status use_library_page_cache(DbConnection& db);

// Opens (creating when missing) and validates with "SELECT COUNT(1) FROM sqlite_master".
// Always a fresh connection: costs one key derivation.
Result<DbConnection> open_encrypted_db(const std::filesystem::path& path, const std::string& key);

// Like open_encrypted_db, but a file that exists and that the key cannot read
// ("file is not a database") is moved aside with its companion files
// (name + ".unreadable-YYYYmmdd-HHMMSS", local time) and a new empty database is created.
struct ResetOpenOptions {
  bool* moved_aside = nullptr;  // when given, tells whether the files were moved
  // The key already opened this file in this process: its log files need no probe.
  bool key_known_to_fit = false;
  Clock* clock = nullptr;  // paces the retries of a refused move; the process clock when null
};
Result<DbConnection> open_or_reset_encrypted_db(const std::string& key,
                                                const std::filesystem::path& path,
                                                const ResetOpenOptions& options = {});

// Under a write-ahead log, commits sync only at checkpoints ("PRAGMA synchronous =
// NORMAL"): a killed process loses nothing committed, a power loss at most the last
// commits, and the database stays consistent either way; the default (FULL) would sync
// the log at every commit. Any other journal keeps the default. Done for every opened
// connection, and again once the schema switched a new database to the log.
Status use_wal_sync_rule(DbConnection& db);

// The database file followed by the engine's companion files ("-wal", "-shm", "-journal").
std::vector<std::filesystem::path> db_file_set(const std::filesystem::path& path);

Error stale_db_remove_error(const std::string& cause, const std::filesystem::path& path);

}  // namespace zyq
