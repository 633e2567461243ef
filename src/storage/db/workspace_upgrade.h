#pragma once
// Brings a workspace database of an earlier layout up to date, once (guarded by a
// marker row in `app_meta`).

#include <string>
#include <string_view>

#include "app_state/app_storage.h"
#include "base/result.h"
#include "storage/db/connection.h"

namespace zyq {

inline constexpr const char* kExpressionHashVersionKey = "temp_expression_hash_version";
inline constexpr const char* kExpressionHashVersion = "2026-05-normalized-v3";

// Works on the active workspace. Idempotent: once complete it only reads the marker.
Status upgrade_workspace_schema(const AppStorage& storage);

// The text whose expression hash is a run's consumption_scope_hash.
std::string consumption_scope_key(std::string_view step_name, std::string_view scope_hash,
                                  std::string_view region, std::int64_t delay,
                                  std::string_view universe, std::string_view instrument_type,
                                  std::string_view neutralization);

Status backfill_consumption_scope_hash(DbConnection& db);
Status rehash_table_expressions(DbConnection& db, std::string_view table,
                                std::string_view key_column, std::string_view select_sql,
                                std::string_view update_sql);
Status put_app_meta(DbConnection& db);

// Adds `alphas.has_blocking_check` to a workspace of an earlier layout and derives it for
// the rows already stored, in one transaction; nothing when the column exists.
Status add_alpha_blocking_check_column(DbConnection& db);

}  // namespace zyq
