#pragma once
// Reading a stored expression pool, and the pool entries that builders hand on.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app_service/generation/text_block.h"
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

// A pool's rows in sequence order, worked out from the texts it holds: a large pool is
// stored and handed on without a string or a row record per expression. Move-only, as
// TextBlock (a moved vector keeps its storage, so the views stay valid).
class PoolRows final : public PoolRowSource {
public:
  PoolRows() = default;
  PoolRows(PoolRows&&) noexcept = default;
  PoolRows& operator=(PoolRows&&) noexcept = default;
  PoolRows(const PoolRows&) = delete;
  PoolRows& operator=(const PoolRows&) = delete;

  // Sequence numbers from 1 in the texts' order, each row with the given decay and the
  // hash of its expression.
  static PoolRows number_and_hash(TextBlock texts, std::int32_t decay);
  // Rows read back, each with the given decay; their texts move over.
  static PoolRows from_stored(std::vector<PoolExpression> rows, std::int32_t decay);

  std::size_t size() const override { return stored_.empty() ? texts_.size() : stored_.size(); }
  PoolRow operator[](std::size_t i) const override;

private:
  TextBlock texts_;                          // generated
  std::vector<std::array<char, 16>> hashes_;  // of the generated texts
  std::vector<PoolExpression> stored_;        // or read back
  std::int32_t decay_ = 0;
};

}  // namespace zyq
