/*
 * Typed column readers that check sqlite3_column_type before reading. A value of another storage
 * class gives an error naming the class found, the column index and the column name, instead of
 * letting SQLite convert it. The optional readers map NULL to an empty optional first. The 32-bit
 * readers build on the 64-bit one and add a range check.
 */
#include "app_service/generation/strict_columns.h"

#include <sqlite3.h>

#include <limits>

namespace zyq {
namespace {

// Any type not listed here, which leaves only SQLITE_NULL, is reported as Null.
const char* class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// A column without a name yields an empty name in the text rather than a null pointer, e.g.
// "Invalid column type Text at index: 2, name: decay".
Error type_error(const DbStatement& stmt, int column, int found) {
  const char* name = sqlite3_column_name(stmt.handle(), column);
  return make_error("Invalid column type " + std::string(class_name(found)) + " at index: " +
                    std::to_string(column) + ", name: " + (name ? name : ""));
}

int type_of(const DbStatement& stmt, int column) { return sqlite3_column_type(stmt.handle(), column); }

}  // namespace

Result<std::string> strict_text(const DbStatement& stmt, int column) {
  const int t = type_of(stmt, column);
  if (t != SQLITE_TEXT) return type_error(stmt, column, t);
  return stmt.text(column);
}

Result<std::optional<std::string>> strict_opt_text(const DbStatement& stmt, int column) {
  const int t = type_of(stmt, column);
  if (t == SQLITE_NULL) return std::optional<std::string>{};
  if (t != SQLITE_TEXT) return type_error(stmt, column, t);
  return std::optional<std::string>{stmt.text(column)};
}

Result<std::int64_t> strict_int64(const DbStatement& stmt, int column) {
  const int t = type_of(stmt, column);
  if (t != SQLITE_INTEGER) return type_error(stmt, column, t);
  return stmt.int64(column);
}

// A stored 3000000000 passes the INTEGER check but fails here, instead of wrapping to a negative
// 32-bit value.
Result<std::int32_t> strict_int32(const DbStatement& stmt, int column) {
  ZYQ_TRY(auto v, strict_int64(stmt, column));
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return make_error("Integer " + std::to_string(v) + " out of range at index " + std::to_string(column));
  return static_cast<std::int32_t>(v);
}

Result<std::optional<std::int32_t>> strict_opt_int32(const DbStatement& stmt, int column) {
  if (type_of(stmt, column) == SQLITE_NULL) return std::optional<std::int32_t>{};
  ZYQ_TRY(auto v, strict_int32(stmt, column));
  return std::optional<std::int32_t>{v};
}

Result<std::optional<double>> strict_opt_real(const DbStatement& stmt, int column) {
  const int t = type_of(stmt, column);
  if (t == SQLITE_NULL) return std::optional<double>{};
  // An INTEGER value is accepted and read as a double through stmt.real. TEXT and BLOB are
  // refused.
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return type_error(stmt, column, t);
  return std::optional<double>{stmt.real(column)};
}

}  // namespace zyq
