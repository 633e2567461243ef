/*
 * Types the data catalogue. DataSetQuery comes from the front end, while each page answer is a
 * count plus results, either data sets or data fields, that point to category and subcategory
 * through id-and-name pairs. Data sets and data fields share most columns: region, delay,
 * universe, coverage, usage counts and unchanged theme values. A field also names its dataset and
 * type, while a data set adds a value score, a field count and research papers. The DataSetDto
 * spec is built from data_set_leading_fields plus two trailing keys, so its key order follows that
 * helper.
 */
#pragma once
// BRAIN's market-data catalogues: data sets (GET /data-sets) and data fields (GET /data-fields),
// and the data-set filter that the front end sends.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record.h"

namespace zyq {

// The filter from the front end. All four keys are required, and delay is read into a 32-bit
// signed integer.
struct DataSetQuery {
  std::string instrument_type;
  std::string region;
  std::int32_t delay = 0;
  std::string universe;
};

// An id-and-name pair used for category, subcategory and a data field's "dataset"; both keys are
// required.
struct NamedResourceDto {
  std::string id;
  std::string name;
};

// Read from "type", written as "paper_type".
struct ResearchPaperDto {
  std::optional<std::string> type;
  std::optional<std::string> title;
  std::optional<std::string> url;
};

struct DataSetDto {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  NamedResourceDto category;
  NamedResourceDto subcategory;
  std::string region;
  std::int32_t delay = 0;
  std::string universe;
  // An optional number from "dateCoverage"; coverage, valueScore and the three counts beside it
  // are optional too.
  std::optional<double> date_coverage;
  std::optional<double> coverage;
  std::optional<double> value_score;
  std::optional<std::int64_t> user_count;
  std::optional<std::int64_t> alpha_count;
  std::optional<std::int64_t> field_count;
  std::vector<json::JsonValue> themes;  // stored unchanged
  // The required "researchPapers" list; each paper's three members are optional.
  std::vector<ResearchPaperDto> research_papers;
};

struct DataSetsResponseDto {
  // Read from the required "count" key; nothing in this file compares it with results.size().
  std::int64_t count = 0;
  std::vector<DataSetDto> results;
};

struct DataFieldDto {
  std::string id;
  std::optional<std::string> description;
  // A required id-and-name pair from "dataset".
  NamedResourceDto dataset;
  NamedResourceDto category;
  NamedResourceDto subcategory;
  std::string region;
  std::int32_t delay = 0;
  std::string universe;
  std::string type;  // kept exactly as sent
  std::optional<double> date_coverage;
  std::optional<double> coverage;
  std::optional<std::int64_t> user_count;
  std::optional<std::int64_t> alpha_count;
  std::vector<json::JsonValue> themes;
};

struct DataFieldsResponseDto {
  std::int64_t count = 0;
  std::vector<DataFieldDto> results;
};

// The command argument "query", already parsed by the shell.
Result<DataSetQuery> read_data_set_query(json::JsonValue query);
Result<DataSetsResponseDto> read_data_sets_response(std::string_view body);
Result<DataFieldsResponseDto> read_data_fields_response(std::string_view body);
// The "results" list of a data-fields page by itself; no partial list.
Result<std::vector<DataFieldDto>> read_data_fields(json::JsonValue results);

// One member of an object being written: key:{"id":..,"name":..}.
void write_named_resource(std::string& out, bool& first, std::string_view key,
                          const NamedResourceDto& resource);
// {"paper_type":..,"title":..,"url":..}, absent values as null.
void write_research_paper(const ResearchPaperDto& paper, std::string& out);

}  // namespace zyq

template <>
struct zyq::json::RecordSpec<zyq::DataSetQuery> {
  using R = DataSetQuery;
  static constexpr std::string_view name = "DataSetQuery";
  // The keys instrumentType, region, delay and universe map in order onto the four members.
  static constexpr auto fields = std::make_tuple(
      required_field("instrumentType", &R::instrument_type), required_field("region", &R::region),
      required_field("delay", &R::delay), required_field("universe", &R::universe));
};

template <>
struct zyq::json::RecordSpec<zyq::NamedResourceDto> {
  static constexpr std::string_view name = "NamedResourceDto";
  static constexpr auto fields = std::make_tuple(required_field("id", &NamedResourceDto::id),
                                                 required_field("name", &NamedResourceDto::name));
};

template <>
struct zyq::json::RecordSpec<zyq::ResearchPaperDto> {
  using R = ResearchPaperDto;
  static constexpr std::string_view name = "ResearchPaperDto";
  // All three are optional, so {} reads as an empty paper and writes as
  // {"paper_type":null,"title":null,"url":null}.
  static constexpr auto fields =
      std::make_tuple(optional_field("type", &R::type).written_as("paper_type"),
                      optional_field("title", &R::title), optional_field("url", &R::url));
};

namespace zyq::json {
// The fields of a data set from "id" to "fieldCount", in order; records built on
// DataSetDto declare theirs after them.
constexpr auto data_set_leading_fields() {
  using R = DataSetDto;
  // Returned as a plain tuple so std::tuple_cat can append more fields; DataSetDto adds themes and
  // researchPapers after fieldCount.
  return std::make_tuple(
      required_field("id", &R::id), required_field("name", &R::name),
      optional_field("description", &R::description), required_field("category", &R::category),
      required_field("subcategory", &R::subcategory), required_field("region", &R::region),
      required_field("delay", &R::delay), required_field("universe", &R::universe),
      optional_field("dateCoverage", &R::date_coverage), optional_field("coverage", &R::coverage),
      optional_field("valueScore", &R::value_score), optional_field("userCount", &R::user_count),
      optional_field("alphaCount", &R::alpha_count), optional_field("fieldCount", &R::field_count));
}
}  // namespace zyq::json

template <>
struct zyq::json::RecordSpec<zyq::DataSetDto> {
  using R = DataSetDto;
  static constexpr std::string_view name = "DataSetDto";
  // The 14 leading fields plus 2 trailing ones give all 16 DataSetDto members, and both trailing
  // keys are required.
  static constexpr auto fields =
      std::tuple_cat(data_set_leading_fields(), std::make_tuple(required_field("themes", &R::themes),
                                                                required_field("researchPapers", &R::research_papers)));
};

template <>
struct zyq::json::RecordSpec<zyq::DataSetsResponseDto> {
  static constexpr std::string_view name = "DataSetsResponseDto";
  static constexpr auto fields =
      std::make_tuple(required_field("count", &DataSetsResponseDto::count),
                      required_field("results", &DataSetsResponseDto::results));
};

template <>
struct zyq::json::RecordSpec<zyq::DataFieldDto> {
  using R = DataFieldDto;
  static constexpr std::string_view name = "DataFieldDto";
  // Unlike a data set, this adds a required "dataset" and "type" and has no valueScore, fieldCount
  // or researchPapers.
  static constexpr auto fields = std::make_tuple(
      required_field("id", &R::id), optional_field("description", &R::description),
      required_field("dataset", &R::dataset), required_field("category", &R::category),
      required_field("subcategory", &R::subcategory), required_field("region", &R::region),
      required_field("delay", &R::delay), required_field("universe", &R::universe),
      required_field("type", &R::type), optional_field("dateCoverage", &R::date_coverage),
      optional_field("coverage", &R::coverage), optional_field("userCount", &R::user_count),
      optional_field("alphaCount", &R::alpha_count), required_field("themes", &R::themes));
};

template <>
struct zyq::json::RecordSpec<zyq::DataFieldsResponseDto> {
  static constexpr std::string_view name = "DataFieldsResponseDto";
  // The same count-plus-results shape as the data-sets page.
  static constexpr auto fields =
      std::make_tuple(required_field("count", &DataFieldsResponseDto::count),
                      required_field("results", &DataFieldsResponseDto::results));
};
