/*
 * Stored pool rows are read from the workspace database ordered by sequence number, and pools are
 * hashed on up to four threads, keeping each text's position. PoolRows keeps either generated
 * texts with their hex hashes or rows read back, and its subscript puts a row together from
 * whichever is filled. The hash cuts ASCII white space out eight bytes at a time and sends any
 * text with a byte of 0x80 or above to expression_hash_value.
 */
#include "app_service/generation/expression_pool.h"

#include <cstring>

#include "app_service/generation/parallel_ranges.h"
#include "app_service/generation/strict_columns.h"
#include "app_service/generation/text_rules.h"
#include "base/expression_hash.h"
#include "base/siphash13.h"
#include "storage/db/app_databases.h"

namespace zyq {
namespace {

Result<PoolExpression> read_pool_row(const DbStatement& stmt) {
  PoolExpression row;
  ZYQ_TRY(auto seq, strict_int64(stmt, 0));
  // A negative stored sequence number is clamped to 0 rather than wrapped into a huge unsigned
  // value.
  row.sequence_no = seq < 0 ? 0 : static_cast<std::uint64_t>(seq);
  ZYQ_TRY(row.expression, strict_text(stmt, 1));
  ZYQ_TRY(row.expression_hash, strict_text(stmt, 2));
  ZYQ_TRY(row.decay, strict_int32(stmt, 3));
  return row;
}

// expression_hash_value, with a shortcut for the usual generated text: in pure ASCII the only
// white space is TAB to CR and the blank, so it is dropped byte by byte instead of
// decoding code points. Any other text goes the general way.
std::uint64_t pool_expression_hash(std::string_view expression, std::string& scratch) {
  // kHigh picks the top bit of each byte; kBelow21 puts 0x21 in each byte for the "any byte below
  // 0x21" test.
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL, kBelow21 = 0x2121212121212121ULL;
  // The output is never longer than the input, so n bytes plus the 0xFF end byte always fit, and
  // the eight-byte copies below never run past the end.
  scratch.resize(expression.size() + 1);
  const char* in = expression.data();
  const std::size_t n = expression.size();
  char* out = scratch.data();
  const auto copy_byte = [&out](unsigned char c) {
    *out = static_cast<char>(c);
    // The byte is always written but the cursor only moves when it is kept, so a dropped byte is
    // overwritten by the next one without a branch.
    out += c != ' ' && (c < 0x09 || c > 0x0D);
  };
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, in + i, 8);
    // Any byte with its top bit set means non-ASCII, and the whole text is hashed the general way
    // instead.
    if (w & kHigh) return expression_hash_value(expression);
    // No byte below 0x21 means no white space: the word is kept as it is.
    if (((w - kBelow21) & ~w & kHigh) == 0) {
      std::memcpy(out, in + i, 8);
      out += 8;
      continue;
    }
    for (std::size_t k = 0; k < 8; ++k) copy_byte(static_cast<unsigned char>(in[i + k]));
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c >= 0x80) return expression_hash_value(expression);
    copy_byte(c);
  }
  *out++ = static_cast<char>(0xFF);
  return siphash13_zero_key({scratch.data(), static_cast<std::size_t>(out - scratch.data())});
}

}  // namespace

std::string dataset_id_or_default(std::string_view dataset_id) {
  const auto trimmed = trim_white_space(dataset_id);
  return std::string(trimmed.empty() ? kDefaultDatasetId : trimmed);
}

Result<std::vector<PoolExpression>> load_expression_pool(const AppStorage& storage,
                                                         std::string_view scope_key) {
  ZYQ_TRY(auto db, open_active_workspace_db(storage));
  ZYQ_TRY(auto stmt, db.prepare("SELECT sequence_no, expression, expression_hash, decay FROM expressions "
                                "WHERE scope_hash = ?1 ORDER BY sequence_no ASC"));
  stmt.bind_text(1, scope_key);
  std::vector<PoolExpression> rows;
  while (true) {
    ZYQ_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    ZYQ_TRY(auto row, read_pool_row(stmt));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<PoolEntry> pool_rows_to_entries(std::vector<PoolExpression> rows) {
  std::vector<PoolEntry> entries;
  entries.reserve(rows.size());
  for (auto& r : rows) entries.push_back({std::move(r.expression), r.sequence_no, r.decay});
  return entries;
}

std::vector<PoolExpression> hash_pool_entries(std::vector<PoolEntry> entries) {
  std::vector<PoolExpression> rows(entries.size());
  // Each range holds at least 16384 entries, so a pool of fewer than 32768 is hashed on the
  // calling thread.
  parallel_ranges(entries.size(), pool_range_count(entries.size(), 16384),
                  [&](std::size_t, std::size_t b, std::size_t e) {
                    // Each range has its own scratch buffer, and rows is sized in advance, so
                    // threads write only their own slots and share nothing.
                    std::string scratch;
                    for (std::size_t i = b; i < e; ++i) {
                      auto& entry = entries[i];
                      std::string hash = hex16(pool_expression_hash(entry.expression, scratch));
                      rows[i] = {std::move(entry.expression), std::move(hash), entry.sequence_no, entry.decay};
                    }
                  });
  return rows;
}

PoolRows PoolRows::number_and_hash(TextBlock texts, std::int32_t decay) {
  PoolRows pool;
  const std::size_t n = texts.size();
  pool.texts_ = std::move(texts);
  // Sized before the threads start, so each one writes 16 hex digits into an array it alone owns.
  pool.hashes_.resize(n);
  pool.decay_ = decay;
  parallel_ranges(n, pool_range_count(n, 16384), [&](std::size_t, std::size_t b, std::size_t e) {
    std::string scratch;
    for (std::size_t i = b; i < e; ++i) hex16_to(pool_expression_hash(pool.texts_[i], scratch), pool.hashes_[i].data());
  });
  return pool;
}

PoolRows PoolRows::from_stored(std::vector<PoolExpression> rows, std::int32_t decay) {
  PoolRows pool;
  pool.stored_ = std::move(rows);
  pool.decay_ = decay;
  return pool;
}

PoolRow PoolRows::operator[](std::size_t i) const {
  // Which storage is filled decides the source; a generated row's sequence number is its index
  // plus 1, never stored.
  if (!stored_.empty()) {
    const auto& r = stored_[i];
    return {r.expression, r.expression_hash, r.sequence_no, decay_};
  }
  return {texts_[i], {hashes_[i].data(), hashes_[i].size()}, i + 1, decay_};
}

}  // namespace zyq
