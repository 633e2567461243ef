#pragma once
// Reading a stored expression pool, and the pool entries that builders hand on.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app_state/app_storage.h"
#include "base/result.h"
#include "storage/db/expression_pool_store.h"

namespace zyq {

inline constexpr std::string_view kDefaultDatasetId = "analyst4";

// The id trimmed of Unicode White_Space; "analyst4" when nothing is left.
std::string dataset_id_or_default(std::string_view dataset_id);

// One entry of a pool as builders hand it on (the stored hash is not carried).
struct PoolEntry {
  std::string expression;
  std::uint64_t sequence_no = 0;
  std::int32_t decay = 0;

  bool operator==(const PoolEntry&) const = default;
};

// The rows stored under `scope_key` in ascending sequence order; none is an empty list.
Result<std::vector<PoolExpression>> load_expression_pool(const AppStorage& storage,
                                                         std::string_view scope_key);

// Rows to entries, dropping the stored hash. The texts move over.
std::vector<PoolEntry> pool_rows_to_entries(std::vector<PoolExpression> rows);

// Entries to rows for storage, each with the hash of its expression. The texts move over,
// so a builder stores the rows and turns them back into its entries without a copy.
std::vector<PoolExpression> hash_pool_entries(std::vector<PoolEntry> entries);

// Sequence numbers from 1 in the given order, each entry with the given decay.
std::vector<PoolEntry> number_pool_entries(std::vector<std::string> expressions,
                                           std::int32_t decay);

}  // namespace zyq
