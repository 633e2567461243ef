#include "storage/db/statement_cache.h"

#include <sqlite3.h>

namespace zyq {

DbStatementCache::~DbStatementCache() {
  for (auto& [sql, stmt] : slots_) {
    if (stmt) sqlite3_finalize(stmt);
  }
}

DbStatementCache::Taken DbStatementCache::take(std::string_view sql) {
  auto it = slots_.find(sql);
  if (it == slots_.end()) {
    if (slots_.size() >= kMaxTexts) {
      // Make room by dropping an idle text; none idle: this one is not kept.
      auto idle = slots_.begin();
      while (idle != slots_.end() && !idle->second) ++idle;
      if (idle == slots_.end()) return {};
      sqlite3_finalize(idle->second);
      --idle_;
      slots_.erase(idle);
    }
    it = slots_.emplace(std::string(sql), nullptr).first;
  }
  Taken taken{it->second, &it->second};
  if (taken.stmt) {
    it->second = nullptr;
    --idle_;
  }
  return taken;
}

void DbStatementCache::give_back(sqlite3_stmt** slot, sqlite3_stmt* stmt) {
  if (*slot) {
    sqlite3_finalize(stmt);
    return;
  }
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  *slot = stmt;
  ++idle_;
}

bool only_cached_statements(sqlite3* db, const DbStatementCache* cache) {
  std::size_t count = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) ++count;
  return count == (cache ? cache->idle() : 0);
}

}  // namespace zyq
