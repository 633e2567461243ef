#pragma once
// Column reads that refuse a value of another storage class instead of converting it,
// so a damaged row is an error rather than a silently different expression or decay.

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "storage/db/connection.h"

namespace zyq {

Result<std::string> strict_text(const DbStatement& stmt, int column);
Result<std::optional<std::string>> strict_opt_text(const DbStatement& stmt, int column);
Result<std::int64_t> strict_int64(const DbStatement& stmt, int column);
Result<std::int32_t> strict_int32(const DbStatement& stmt, int column);
// NULL as absent; otherwise as the non-optional readers.
Result<std::optional<std::int32_t>> strict_opt_int32(const DbStatement& stmt, int column);
// An INTEGER or a REAL (an integral REAL column value may be stored as INTEGER).
Result<std::optional<double>> strict_opt_real(const DbStatement& stmt, int column);

}  // namespace zyq
