#pragma once
// The idle connections of a DbConnectionPool, outliving the pool object while
// connections handed out still point back at it.

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace zyq {

class DbStatementCache;

// An idle connection and the statements it keeps prepared.
struct ShelvedDb {
  sqlite3* db = nullptr;
  std::shared_ptr<DbStatementCache> statements;
};

class DbConnectionShelf {
 public:
  explicit DbConnectionShelf(std::size_t max_idle_per_db) : max_idle_per_db_(max_idle_per_db) {}
  ~DbConnectionShelf();

  // An idle connection stored under `key`, or none (db null).
  ShelvedDb take(const std::string& key);
  // Resets a returned connection to a fresh one's defaults and keeps it, or closes it
  // when it cannot be reset or the shelf is full.
  void put_back(const std::string& key, const std::filesystem::path& path, ShelvedDb db);
  void evict_path(const std::filesystem::path& path);
  void clear();
  // The exit's close: every idle connection's log is checkpointed and truncated and the
  // connection closed; connections handed out close when they come back.
  void close_all();
  std::size_t idle_count(const std::filesystem::path& path) const;

  // Keys that opened their database in this process (forgotten when it is evicted).
  void note_validated(const std::string& key, const std::filesystem::path& path);
  bool validated(const std::string& key) const;

  static std::string key_for(const std::filesystem::path& path, const std::string& db_key);

 private:
  struct Idle {
    std::filesystem::path path;
    std::vector<ShelvedDb> connections;
  };

  std::size_t max_idle_per_db_;
  mutable std::mutex mu_;
  std::map<std::string, Idle> idle_;
  std::map<std::string, std::filesystem::path> validated_;
  bool closed_ = false;
};

}  // namespace zyq
