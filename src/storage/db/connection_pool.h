#pragma once
// Keyed connections reused per (database path, key). A connection taken from the
// pool is validated when it is first opened (with the reset rule of
// open_or_reset_encrypted_db); a returned connection is reset to the defaults a
// fresh one has (foreign keys off, no open transaction) before anyone else gets it.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "storage/db/connection.h"

namespace zyq {

class DbConnectionPool {
 public:
  static constexpr std::size_t kDefaultMaxIdlePerDb = 8;

  explicit DbConnectionPool(std::size_t max_idle_per_db = kDefaultMaxIdlePerDb);
  ~DbConnectionPool();
  DbConnectionPool(const DbConnectionPool&) = delete;
  DbConnectionPool& operator=(const DbConnectionPool&) = delete;

  // An idle connection of this database and key, or a fresh open_or_reset_encrypted_db.
  Result<DbConnection> acquire(const std::filesystem::path& path, const std::string& key);

  // Closes the idle connections of one database (before its files are moved or replaced).
  void evict(const std::filesystem::path& path);
  void clear();
  // At exit: checkpoints and closes every idle connection; from then on a returned
  // connection is closed instead of kept.
  void close_all();

  std::size_t idle_count(const std::filesystem::path& path) const;

  // The databases this pool moved aside (unreadable or damaged) since the last call, so
  // the user can be told once; the warning in the log stays the full record.
  std::vector<std::filesystem::path> take_moved_aside();

 private:
  std::shared_ptr<DbConnectionShelf> shelf_;
  std::mutex moved_mu_;
  std::vector<std::filesystem::path> moved_aside_;
};

}  // namespace zyq
