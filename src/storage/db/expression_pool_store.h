#pragma once
// Cached expression pools in the `expressions` table of the active workspace.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app_state/app_storage.h"
#include "base/result.h"

namespace zyq {

struct PoolExpression {
  std::string expression;
  std::string expression_hash;
  std::uint64_t sequence_no = 0;
  std::int32_t decay = 0;
};

// A row to store whose texts belong to the caller.
struct PoolRow {
  std::string_view expression;
  std::string_view expression_hash;
  std::uint64_t sequence_no = 0;
  std::int32_t decay = 0;
};

// Rows worked out by index as they are stored, for a pool that keeps no list of them.
class PoolRowSource {
public:
  virtual ~PoolRowSource() = default;
  virtual std::size_t size() const = 0;
  virtual PoolRow operator[](std::size_t i) const = 0;
};

// scope + ":" + sequence_no padded to at least six digits.
std::string pool_expression_id(std::string_view scope, std::uint64_t sequence_no);

// true when a pool is stored for the scope.
Result<bool> count_pool_expressions(const AppStorage& storage, std::string_view scope);

// Replaces the scope's pool with `entries` in one transaction; on failure the old
// pool stays. An empty list deletes the pool.
Status replace_pool_expressions(const AppStorage& storage, std::string_view scope,
                                std::string_view strategy_id, std::string_view dataset_id,
                                const std::vector<PoolExpression>& entries);
// The same for rows worked out by index from the caller's texts.
Status replace_pool_rows(const AppStorage& storage, std::string_view scope, std::string_view strategy_id,
                         std::string_view dataset_id, const PoolRowSource& rows);

// Deletes, for the data set and strategy, the pools whose scope equals `scope_prefix`
// or starts with scope_prefix + ":seed", except `current_scope`. Returns the rows deleted.
Result<std::int64_t> delete_stale_pools(const AppStorage& storage, std::string_view strategy_id,
                                        std::string_view dataset_id, std::string_view scope_prefix,
                                        std::string_view current_scope);

// Condition texts joined with " AND "; no parentheses, no WHERE.
std::string join_sql_conditions(const std::vector<std::string>& conditions);

// Escapes "\", "%" and "_" with a backslash, for a LIKE ... ESCAPE '\' pattern.
std::string escape_like(std::string_view text);

}  // namespace zyq
