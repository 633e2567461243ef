#pragma once
// A multi-statement write in one transaction. When a statement inside it or the
// COMMIT fails, the transaction is rolled back if still open (the rollback's own
// failure ignored) and the first error is returned.

#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "storage/db/connection.h"

namespace zyq {

inline constexpr std::string_view kBeginDeferred = "BEGIN DEFERRED";
inline constexpr std::string_view kBeginImmediate = "BEGIN IMMEDIATE";

void rollback_if_open(DbConnection& db);

// One statement without parameters, run through the connection's prepared statements
// (BEGIN and COMMIT of frequent short transactions are parsed once per connection).
Status run_statement(DbConnection& db, std::string_view sql);

// body: () -> Status or Result<T>. Returns the body's value after a successful COMMIT.
template <class Body>
auto in_transaction(DbConnection& db, std::string_view begin, Body&& body) -> decltype(body()) {
  using R = decltype(body());
  if (auto st = run_statement(db, begin); !st.ok()) return R(std::move(st).error());
  auto result = body();
  if (!result.ok()) {
    rollback_if_open(db);
    return result;
  }
  if (auto st = run_statement(db, "COMMIT"); !st.ok()) {
    rollback_if_open(db);
    return R(std::move(st).error());
  }
  return result;
}

}  // namespace zyq
