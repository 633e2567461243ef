#pragma once
// One alpha as the BRAIN API describes it: the single-alpha answers and each element of an
// alpha-list page's "results".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record.h"
#include "wqb/dto/alpha_metrics.h"
#include "wqb/dto/alpha_settings.h"

namespace zyq {

struct AlphaRegularDto {
  std::optional<std::string> code;
  std::optional<std::string> description;
  std::optional<std::int32_t> operator_count;
};

struct AlphaItemDto {
  std::string id;  // required
  std::optional<std::string> type;
  std::optional<std::string> author;
  AlphaSettingsDto settings;  // required
  std::optional<AlphaRegularDto> regular;
  std::optional<std::string> date_created;
  std::optional<std::string> date_submitted;
  std::optional<std::string> date_modified;
  std::optional<std::string> name;
  std::optional<bool> favorite;
  std::optional<bool> hidden;
  std::optional<std::string> color;
  std::optional<std::string> category;
  std::vector<std::string> tags;                          // required
  std::vector<AlphaClassificationDto> classifications;    // required
  std::optional<std::string> grade;
  std::optional<std::string> stage;
  std::optional<std::string> status;
  std::optional<AlphaPerformanceDto> is;
  std::optional<AlphaPerformanceDto> os;
  std::optional<AlphaPerformanceDto> train;
  std::optional<AlphaPerformanceDto> test;
  std::optional<AlphaPerformanceDto> prod;
  std::optional<json::JsonValue> competitions;  // free form, not interpreted
  std::optional<json::JsonValue> themes;
  std::optional<json::JsonValue> pyramids;
  std::optional<json::JsonValue> pyramid_themes;
  std::optional<json::JsonValue> team;
  std::optional<std::string> origin;
};

// Strict: one alpha at the reader's position (object or 29-element array).
Result<AlphaItemDto> read_alpha_item(json::TextReader& reader);

// A whole single-alpha answer body: strictly first; when that fails (or text follows), the
// body is parsed, BRAIN's known deviations repaired and the record read from the value.
// Errors: "failed to parse {label} response" (not one JSON value) and
// "failed to parse {label} response after consultant-compatible sanitization".
Result<AlphaItemDto> read_alpha_item_from_value(std::string_view body, std::string_view label);

// Sets `key` of the object to an empty array unless it already holds an array.
void ensure_array_field(json::JsonValue& object, std::string_view key);

}  // namespace zyq

template <>
struct zyq::json::RecordSpec<zyq::AlphaRegularDto> {
  using R = AlphaRegularDto;
  static constexpr std::string_view name = "AlphaRegularDto";
  static constexpr auto fields = std::make_tuple(optional_field("code", &R::code),
                                                 optional_field("description", &R::description),
                                                 optional_field("operatorCount", &R::operator_count));
};

template <>
struct zyq::json::RecordSpec<zyq::AlphaItemDto> {
  using R = AlphaItemDto;
  static constexpr std::string_view name = "AlphaItemDto";
  static constexpr auto fields = std::make_tuple(
      required_field("id", &R::id), optional_field("type", &R::type),
      optional_field("author", &R::author), required_field("settings", &R::settings),
      optional_field("regular", &R::regular), optional_field("dateCreated", &R::date_created),
      optional_field("dateSubmitted", &R::date_submitted),
      optional_field("dateModified", &R::date_modified), optional_field("name", &R::name),
      optional_field("favorite", &R::favorite), optional_field("hidden", &R::hidden),
      optional_field("color", &R::color), optional_field("category", &R::category),
      required_field("tags", &R::tags), required_field("classifications", &R::classifications),
      optional_field("grade", &R::grade), optional_field("stage", &R::stage),
      optional_field("status", &R::status), optional_field("is", &R::is),
      optional_field("os", &R::os), optional_field("train", &R::train),
      optional_field("test", &R::test), optional_field("prod", &R::prod),
      optional_field("competitions", &R::competitions), optional_field("themes", &R::themes),
      optional_field("pyramids", &R::pyramids),
      optional_field("pyramidThemes", &R::pyramid_themes), optional_field("team", &R::team),
      optional_field("origin", &R::origin));
};
