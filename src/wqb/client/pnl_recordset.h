#pragma once
// An alpha's profit-and-loss record set: its parsing into dated points, and one fetch of
// GET /alphas/{id}/recordsets/pnl with the errors the alpha library tells apart.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/value.h"
#include "wqb/client/brain_client.h"
#include "wqb/dto/alpha_tables.h"

namespace zyq {

struct PnlPoint {
  std::optional<std::string> date;
  std::optional<double> value;
};

struct PnlRecordset {
  AlphaTableSchemaDto schema;
  std::vector<PnlPoint> points;
};

// First element a string: the date; second a number or a decimal text: the value.
PnlPoint read_pnl_array_row(const json::JsonValue& row);

// The regular shape first, then a looser reading of an object ("records", else
// "results"; array or object rows). All points or an error, never a partial list.
Result<PnlRecordset> parse_pnl_recordset(const json::JsonValue& root);

enum class AlphaPnlFetchErrorKind {
  EmptyBody,
  Request,
  HttpStatus,
  ReadBody,
  ParseJson,
  ParseRecordset
};

struct AlphaPnlFetchError {
  AlphaPnlFetchErrorKind kind = AlphaPnlFetchErrorKind::EmptyBody;
  Error chain;  // empty for EmptyBody
  // "alpha pnl response body is empty", else the chain's top message.
  std::string display() const;
  // The innermost message of the chain; none for EmptyBody.
  std::optional<std::string> source() const;
  // The kind's name, then the chain in parentheses (not for EmptyBody).
  std::string debug() const;
};

// One attempt (with the single re-login of the expiry rule); waits and retries are the
// caller's.
std::variant<PnlRecordset, AlphaPnlFetchError> fetch_alpha_pnl_recordset(
    const BrainClient& client, const std::string& alpha_id);

}  // namespace zyq
