/*
 * Turns BRAIN's profit-and-loss record set into a schema plus dated points and fetches it once.
 * parse_pnl_recordset tries the regular record set shape first and falls back to a looser object
 * reading, with read_pnl_array_row and read_object_row reading single rows.
 * fetch_alpha_pnl_recordset checks the id, sends under the expiry rule, and sorts each failure
 * into an AlphaPnlFetchError kind, whose display, source and debug texts depend on that kind.
 */
#include "wqb/client/pnl_recordset.h"

#include "base/white_space.h"
#include "http/url.h"
#include "json/record.h"
#include "wqb/client/alpha.h"
#include "wqb/client/decimal_text.h"
#include "wqb/client/brain_session.h"

namespace zyq {

namespace {

// Booleans, nulls, arrays and objects give no value rather than an error; a string such as "1.5"
// is read as a decimal text.
std::optional<double> value_of(const json::JsonValue& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return parse_decimal_float(v.get_ref<const std::string&>());
  return std::nullopt;
}

// Names used only in the error messages below.
const char* type_name(const json::JsonValue& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "bool";
  if (v.is_number()) return "number";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  return "object";
}

// The schema used when the loose shape has no "schema" key.
AlphaTableSchemaDto default_pnl_schema() {
  return AlphaTableSchemaDto{"pnl", "PnL", {{"date", "date", "string"}, {"pnl", "pnl", "number"}}};
}

PnlPoint read_object_row(const json::JsonValue& row) {
  PnlPoint p;
  // "date" wins over "Date"; a non-string date leaves the point undated.
  const json::JsonValue* date = row.contains("date")   ? &row["date"]
                                : row.contains("Date") ? &row["Date"]
                                                       : nullptr;
  if (date && date->is_string()) p.date = date->get<std::string>();
  // The first present key wins even when its value is unreadable: {"pnl":null,"value":3} gives no
  // value.
  for (const char* key : {"pnl", "PnL", "value"}) {
    if (row.contains(key)) {
      p.value = value_of(row[key]);
      break;
    }
  }
  return p;
}

}  // namespace

PnlPoint read_pnl_array_row(const json::JsonValue& row) {
  PnlPoint p;
  // A non-array row gives an empty point; a short array gives what it holds, and elements past the
  // second are ignored.
  if (!row.is_array()) return p;
  if (!row.empty() && row[0].is_string()) p.date = row[0].get<std::string>();
  if (row.size() > 1) p.value = value_of(row[1]);
  return p;
}

Result<PnlRecordset> parse_pnl_recordset(const json::JsonValue& root) {
  // If the regular shape reads, its records are read as array rows; any non-array record becomes
  // an empty point, not an error.
  if (auto regular = json::read_json_value<AlphaPnlRecordsetResponseDto>(root); regular.ok()) {
    PnlRecordset out{std::move(regular->schema), {}};
    out.points.reserve(regular->records.size());
    for (auto& row : regular->records)
      out.points.push_back(read_pnl_array_row(json::JsonValue(std::move(row))));
    return out;
  }
  if (!root.is_object()) return make_error("pnl response root is not a JSON object");
  PnlRecordset out;
  if (root.contains("schema")) {
    // A present but invalid schema fails the whole parse rather than taking the default.
    ZYQ_TRY(out.schema, read_alpha_table_schema(root["schema"]));
  } else {
    out.schema = default_pnl_schema();
  }
  // "records" wins when both keys exist, so a non-array "records" is refused even if "results"
  // holds an array.
  const json::JsonValue* rows = root.contains("records")   ? &root["records"]
                                : root.contains("results") ? &root["results"]
                                                           : nullptr;
  if (!rows) return make_error("pnl response missing records field");
  if (!rows->is_array())
    return make_error(std::string("unsupported pnl records type: ") + type_name(*rows));
  out.points.reserve(rows->size());
  for (const auto& row : *rows) {
    if (row.is_array()) {
      out.points.push_back(read_pnl_array_row(row));
    } else if (row.is_object()) {
      out.points.push_back(read_object_row(row));
    } else {
      // One row of another type fails the whole parse.
      return make_error(std::string("unsupported pnl record row type: ") + type_name(row));
    }
  }
  return out;
}

std::string AlphaPnlFetchError::display() const {
  if (kind == AlphaPnlFetchErrorKind::EmptyBody) return "alpha pnl response body is empty";
  return chain.message();
}

std::optional<std::string> AlphaPnlFetchError::source() const {
  if (kind == AlphaPnlFetchErrorKind::EmptyBody) return std::nullopt;
  return chain.root();
}

std::string AlphaPnlFetchError::debug() const {
  static constexpr const char* kNames[] = {"EmptyBody", "Request",   "HttpStatus",
                                           "ReadBody",  "ParseJson", "ParseRecordset"};
  // The name table follows the enum's order; a new kind needs its name at the same position.
  std::string out = kNames[static_cast<int>(kind)];
  if (kind != AlphaPnlFetchErrorKind::EmptyBody) out += "(" + chain.full() + ")";
  return out;
}

std::variant<PnlRecordset, AlphaPnlFetchError> fetch_alpha_pnl_recordset(
    const BrainClient& client, const std::string& alpha_id) {
  using Kind = AlphaPnlFetchErrorKind;
  const std::string label = "GET /alphas/" + alpha_id + "/recordsets/pnl";
  // The id is checked before any request; a refused id is a Request error.
  if (auto ok = check_path_id(alpha_id, label); !ok.ok())
    return AlphaPnlFetchError{Kind::Request, ok.error()};
  const std::string url = brain_url(
      client, "/alphas/" + http::percent_encode_path_segment(alpha_id) + "/recordsets/pnl");
  auto sent = send_with_expiry_rule(client, label, [&](const BrainSession&) {
    return http::Request{"GET", url, {}, ""};
  });
  if (!sent.ok()) return AlphaPnlFetchError{Kind::Request, std::move(sent).error()};
  const BrainResponse& response = *sent;
  if (response.status < 200 || response.status > 299)
    return AlphaPnlFetchError{Kind::HttpStatus, Error(label + " returned error status")};
  // Tested before parsing, so a blank body is EmptyBody rather than ParseJson.
  if (trim_white_space(response.body).empty()) return AlphaPnlFetchError{Kind::EmptyBody, Error()};
  const std::string summary = summarize_response_body(response.body);
  auto root = json::parse_json(response.body);
  if (!root.ok())
    return AlphaPnlFetchError{Kind::ParseJson, std::move(root).error().context(
                                                   "failed to parse GET /alphas/" + alpha_id +
                                                   "/recordsets/pnl response as JSON: " + summary)};
  auto parsed = parse_pnl_recordset(*root);
  if (!parsed.ok())
    return AlphaPnlFetchError{Kind::ParseRecordset, std::move(parsed).error().context(
                                                        "failed to parse GET /alphas/" + alpha_id +
                                                        "/recordsets/pnl response: " + summary)};
  return std::move(parsed).value();
}

}  // namespace zyq
