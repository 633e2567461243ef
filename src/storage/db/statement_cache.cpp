/*
 * Hands out prepared statements by SQL text and takes them back, keeping at most kMaxTexts texts
 * per connection. An entry whose pointer is null is a text currently in use.
 */
#include "storage/db/statement_cache.h"

#include <sqlite3.h>

namespace zyq {

DbStatementCache::~DbStatementCache() {
  for (auto& [sql, stmt] : slots_) {
    if (stmt) sqlite3_finalize(stmt);
  }
}

DbStatementCache::Taken DbStatementCache::take(std::string_view sql) {
  ++in_use_;
  auto it = slots_.find(sql);
  if (it == slots_.end()) {
    if (slots_.size() >= kMaxTexts) {
      // Make room by dropping an idle text; none idle: this one is not kept.
      auto idle = slots_.begin();
      while (idle != slots_.end() && !idle->second) ++idle;
      // Every text is in use, so both fields come back null. The caller prepares its own
      // statement, and give_back finalizes it.
      if (idle == slots_.end()) return {};
      sqlite3_finalize(idle->second);
      slots_.erase(idle);
    }
    it = slots_.emplace(std::string(sql), nullptr).first;
  }
  Taken taken{it->second, &it->second};
  // Nulling the slot marks the text as in use, so a second take of the same text gets no statement
  // and must prepare one.
  it->second = nullptr;
  return taken;
}

void DbStatementCache::give_back(sqlite3_stmt** slot, sqlite3_stmt* stmt) {
  --in_use_;
  // Either there is no slot (the cache was full) or the slot was refilled in the meantime; this
  // statement is surplus and is finalized.
  if (!slot || *slot) {
    sqlite3_finalize(stmt);
    return;
  }
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  *slot = stmt;
}

}  // namespace zyq
