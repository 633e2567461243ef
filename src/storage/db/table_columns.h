#pragma once
// Column names of a table as PRAGMA table_info lists them (schema additions check
// these before an ALTER TABLE ... ADD COLUMN).

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "storage/db/connection.h"

namespace zyq {

// table must be a fixed identifier of this program, never outside input.
Result<std::vector<std::string>> table_column_names(DbConnection& db, std::string_view table);

bool has_column(const std::vector<std::string>& names, std::string_view column);

}  // namespace zyq
