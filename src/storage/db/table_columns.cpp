#include "storage/db/table_columns.h"

#include <algorithm>

namespace zyq {

Result<std::vector<std::string>> table_column_names(DbConnection& db, std::string_view table) {
  ZYQ_TRY(auto stmt, db.prepare("PRAGMA table_info(" + std::string(table) + ")"));
  std::vector<std::string> names;
  for (;;) {
    ZYQ_TRY(bool row, stmt.step());
    if (!row) break;
    // Column 1 of each table_info row holds the column name.
    names.push_back(stmt.text(1));
  }
  return names;
}

bool has_column(const std::vector<std::string>& names, std::string_view column) {
  return std::find(names.begin(), names.end(), column) != names.end();
}

}  // namespace zyq
