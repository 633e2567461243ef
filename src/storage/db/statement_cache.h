#pragma once
// The prepared statements of one connection kept for reuse: the executor's writes are a
// few fixed texts run again and again, and parsing one costs more than running it. A
// statement goes back reset and unbound when its DbStatement is dropped; the cache lives
// and dies with its connection (pooled with it) and finalizes what it keeps.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace zyq {

class DbStatementCache {
 public:
  static constexpr std::size_t kMaxTexts = 64;

  DbStatementCache() = default;
  ~DbStatementCache();
  DbStatementCache(const DbStatementCache&) = delete;
  DbStatementCache& operator=(const DbStatementCache&) = delete;

  // Where a statement of `sql` is kept: `stmt` the kept one (null when none is idle, to be
  // prepared), `slot` where it goes back (null when the cache is full of texts in use).
  // Counts the statement as in use until it is given back.
  struct Taken {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_stmt** slot = nullptr;
  };
  Taken take(std::string_view sql);
  // The statement prepared after a take without one failed: nothing in use.
  void not_prepared() { --in_use_; }
  // Keeps `stmt` in its slot, reset and unbound; finalizes it when there is no slot or the
  // slot is taken.
  void give_back(sqlite3_stmt** slot, sqlite3_stmt* stmt);

  // Statements of the connection handed out and not given back.
  std::size_t in_use() const { return in_use_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Element addresses stay put across rehashing, so a slot pointer stays valid.
  std::unordered_map<std::string, sqlite3_stmt*, Hash, std::equal_to<>> slots_;
  std::size_t in_use_ = 0;
};

}  // namespace zyq
