#include "storage/db/connection_pool.h"

#include <sqlite3.h>

#include <utility>

#include "storage/db/connection_shelf.h"
#include "storage/db/encrypted_db.h"
#include "storage/db/statement_cache.h"

namespace zyq {

// ---- DbConnectionShelf ----

DbConnectionShelf::~DbConnectionShelf() { clear(); }

std::string DbConnectionShelf::key_for(const std::filesystem::path& path,
                                       const std::string& db_key) {
  std::string key = path.lexically_normal().string();
  key += '\0';
  key += db_key;
  return key;
}

ShelvedDb DbConnectionShelf::take(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = idle_.find(key);
  if (it == idle_.end() || it->second.connections.empty()) return {};
  ShelvedDb db = std::move(it->second.connections.back());
  it->second.connections.pop_back();
  return db;
}

namespace {

// Closed at once, or (with statements kept) once the cache finalizes them.
void close_shelved(ShelvedDb& db) {
  sqlite3_close_v2(db.db);
  db.db = nullptr;
  db.statements.reset();
}

// A connection goes back only in the state a fresh one has: no statement in use (only
// the idle ones of its cache), no transaction open, foreign keys off.
bool reset_to_fresh(const ShelvedDb& shelved) {
  sqlite3* db = shelved.db;
  const bool in_use = shelved.statements ? shelved.statements->in_use() != 0
                                         : sqlite3_next_stmt(db, nullptr) != nullptr;
  if (in_use) return false;
  if (!sqlite3_get_autocommit(db) &&
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return false;
  }
  // Asked and set through the configuration, not the pragma: the pragma expires every
  // prepared statement of the connection (its cache with them) even when nothing changes.
  int foreign_keys = 0;
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, -1, &foreign_keys) != SQLITE_OK)
    return false;
  return foreign_keys == 0 ||
         sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 0, nullptr) == SQLITE_OK;
}

}  // namespace

void DbConnectionShelf::put_back(const std::string& key, const std::filesystem::path& path,
                                 ShelvedDb db) {
  if (reset_to_fresh(db)) {
    std::lock_guard lock(mu_);
    auto& idle = idle_[key];
    if (!closed_ && idle.connections.size() < max_idle_per_db_) {
      idle.path = path.lexically_normal();
      idle.connections.push_back(std::move(db));
      return;
    }
  }
  close_shelved(db);
}

void DbConnectionShelf::note_validated(const std::string& key, const std::filesystem::path& path) {
  std::lock_guard lock(mu_);
  validated_[key] = path.lexically_normal();
}

bool DbConnectionShelf::validated(const std::string& key) const {
  std::lock_guard lock(mu_);
  return validated_.count(key) != 0;
}

void DbConnectionShelf::evict_path(const std::filesystem::path& path) {
  std::vector<ShelvedDb> doomed;
  {
    std::lock_guard lock(mu_);
    const auto normal = path.lexically_normal();
    std::erase_if(validated_, [&](const auto& entry) { return entry.second == normal; });
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (it->second.path == normal) {
        for (auto& db : it->second.connections) doomed.push_back(std::move(db));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& db : doomed) close_shelved(db);
}

void DbConnectionShelf::clear() {
  std::map<std::string, Idle> all;
  {
    std::lock_guard lock(mu_);
    all.swap(idle_);
    validated_.clear();
  }
  for (auto& [key, idle] : all) {
    for (auto& db : idle.connections) close_shelved(db);
  }
}

void DbConnectionShelf::close_all() {
  std::map<std::string, Idle> all;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    all.swap(idle_);
  }
  for (auto& [key, idle] : all) {
    if (!idle.connections.empty()) {
      // The last connection to close would checkpoint too, but one still handed out
      // (a command in flight at exit) would keep the log; TRUNCATE empties it now.
      sqlite3_exec(idle.connections.front().db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr,
                   nullptr);
    }
    for (auto& db : idle.connections) close_shelved(db);
  }
}

std::size_t DbConnectionShelf::idle_count(const std::filesystem::path& path) const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  const auto normal = path.lexically_normal();
  for (const auto& [key, idle] : idle_) {
    if (idle.path == normal) n += idle.connections.size();
  }
  return n;
}

// ---- DbConnectionPool ----

DbConnectionPool::DbConnectionPool(std::size_t max_idle_per_db)
    : shelf_(std::make_shared<DbConnectionShelf>(max_idle_per_db)) {}

DbConnectionPool::~DbConnectionPool() = default;

Result<DbConnection> DbConnectionPool::acquire(const std::filesystem::path& path,
                                               const std::string& key) {
  std::string shelf_key = DbConnectionShelf::key_for(path, key);
  DbConnection db;
  if (ShelvedDb idle = shelf_->take(shelf_key); idle.db) {
    db = DbConnection(idle.db, path, std::move(idle.statements));
  } else {
    bool moved_aside = false;
    ResetOpenOptions options{&moved_aside, shelf_->validated(shelf_key)};
    ZYQ_TRY(db, open_or_reset_encrypted_db(key, path, options));
    // Idle connections under another key still point at the moved file.
    if (moved_aside) {
      shelf_->evict_path(path);
      std::lock_guard lock(moved_mu_);
      moved_aside_.push_back(path);
    }
    shelf_->note_validated(shelf_key, path);
  }
  db.shelf_ = shelf_;
  db.shelf_key_ = std::move(shelf_key);
  return db;
}

void DbConnectionPool::evict(const std::filesystem::path& path) { shelf_->evict_path(path); }

void DbConnectionPool::clear() { shelf_->clear(); }

void DbConnectionPool::close_all() { shelf_->close_all(); }

std::size_t DbConnectionPool::idle_count(const std::filesystem::path& path) const {
  return shelf_->idle_count(path);
}

std::vector<std::filesystem::path> DbConnectionPool::take_moved_aside() {
  std::lock_guard lock(moved_mu_);
  return std::exchange(moved_aside_, {});
}

}  // namespace zyq
