/*
 * Models BRAIN's record sets as a schema of named, titled, typed columns plus rows of untyped JSON
 * values, used as they come for the self-correlation table of a submit answer and for an alpha's
 * profit-and-loss set. SelfCorrelationResult is the typed form for the front end: the same schema
 * and min/max bounds, but each row is a SelfCorrelationRecord with named, optional columns. The
 * readers take values the caller has already parsed, and write_self_correlation sets the typed
 * table on an object value the caller is building.
 */
#pragma once
// BRAIN's record sets (a schema plus rows of plain values): the self-correlation table of a
// submission answer and an alpha's profit-and-loss record set; and the typed self-correlation
// table that the front end receives.

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "json/record.h"

namespace zyq {

// Written with "propertyType" in place of "type"; "propertyType" is never read.
struct AlphaTablePropertyDto {
  std::string name;
  std::string title;
  // Read from "type". For example, {"name":"n","title":"t","type":"x"} writes back as
  // {"name":"n","title":"t","propertyType":"x"}.
  std::string type;
};

struct AlphaTableSchemaDto {
  std::string name;
  std::string title;
  // Each entry has name, title and type, all marked required in its spec.
  std::vector<AlphaTablePropertyDto> properties;
};

using RecordsetRow = std::vector<json::JsonValue>;

// The raw table from a submit answer: rows stay as untyped JsonValue arrays, and only min and max
// may be missing.
struct AlphaSelfCorrelationResponseDto {
  AlphaTableSchemaDto schema;
  std::vector<RecordsetRow> records;
  std::optional<double> min;
  std::optional<double> max;
};

// Has the same schema and rows as the self-correlation answer, but no min or max.
struct AlphaPnlRecordsetResponseDto {
  AlphaTableSchemaDto schema;
  std::vector<RecordsetRow> records;
};

// One typed row. Each of the 11 columns is optional and keyed in camelCase, such as
// "instrumentType".
struct SelfCorrelationRecord {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> instrument_type;
  std::optional<std::string> region;
  std::optional<std::string> universe;
  std::optional<double> correlation;
  std::optional<double> sharpe;
  std::optional<double> returns;
  std::optional<double> turnover;
  std::optional<double> fitness;
  std::optional<double> margin;
};

// The typed table: schema, min and max as in the raw answer, with records in place of untyped
// rows.
struct SelfCorrelationResult {
  AlphaTableSchemaDto schema;
  std::vector<SelfCorrelationRecord> records;
  std::optional<double> min;
  std::optional<double> max;
};

Result<AlphaTableSchemaDto> read_alpha_table_schema(json::JsonValue value);
Result<std::vector<AlphaTablePropertyDto>> read_alpha_table_properties(json::JsonValue value);
// An array of arrays; the values of each row kept as they are.
Result<std::vector<RecordsetRow>> read_recordset_rows(json::JsonValue value);

// Sets "selfCorrelated" of an object value: null when absent, else the table with the keys of
// every object in byte order.
void write_self_correlation(json::JsonValue& object, const std::optional<SelfCorrelationResult>& result);

}  // namespace zyq

template <>
struct zyq::json::RecordSpec<zyq::AlphaTablePropertyDto> {
  using R = AlphaTablePropertyDto;
  static constexpr std::string_view name = "AlphaTablePropertyDto";
  static constexpr auto fields =
      std::make_tuple(required_field("name", &R::name), required_field("title", &R::title),
                      required_field("type", &R::type).written_as("propertyType"));
};

template <>
struct zyq::json::RecordSpec<zyq::AlphaTableSchemaDto> {
  using R = AlphaTableSchemaDto;
  static constexpr std::string_view name = "AlphaTableSchemaDto";
  static constexpr auto fields =
      std::make_tuple(required_field("name", &R::name), required_field("title", &R::title),
                      required_field("properties", &R::properties));
};

template <>
struct zyq::json::RecordSpec<zyq::AlphaSelfCorrelationResponseDto> {
  using R = AlphaSelfCorrelationResponseDto;
  static constexpr std::string_view name = "AlphaSelfCorrelationResponseDto";
  // Schema and records are required, min and max optional; SelfCorrelationResult's spec uses the
  // same four keys.
  static constexpr auto fields =
      std::make_tuple(required_field("schema", &R::schema), required_field("records", &R::records),
                      optional_field("min", &R::min), optional_field("max", &R::max));
};

template <>
struct zyq::json::RecordSpec<zyq::AlphaPnlRecordsetResponseDto> {
  using R = AlphaPnlRecordsetResponseDto;
  static constexpr std::string_view name = "AlphaPnlRecordsetResponseDto";
  static constexpr auto fields = std::make_tuple(required_field("schema", &R::schema),
                                                 required_field("records", &R::records));
};

template <>
struct zyq::json::RecordSpec<zyq::SelfCorrelationRecord> {
  using R = SelfCorrelationRecord;
  static constexpr std::string_view name = "SelfCorrelationRecord";
  static constexpr auto fields = std::make_tuple(
      optional_field("id", &R::id), optional_field("name", &R::name),
      optional_field("instrumentType", &R::instrument_type), optional_field("region", &R::region),
      optional_field("universe", &R::universe), optional_field("correlation", &R::correlation),
      optional_field("sharpe", &R::sharpe), optional_field("returns", &R::returns),
      optional_field("turnover", &R::turnover), optional_field("fitness", &R::fitness),
      optional_field("margin", &R::margin));
};

template <>
struct zyq::json::RecordSpec<zyq::SelfCorrelationResult> {
  using R = SelfCorrelationResult;
  static constexpr std::string_view name = "SelfCorrelationResult";
  static constexpr auto fields =
      std::make_tuple(required_field("schema", &R::schema), required_field("records", &R::records),
                      optional_field("min", &R::min), optional_field("max", &R::max));
};
