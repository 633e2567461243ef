#pragma once
// The nested parts of an alpha: the metrics block of one stage, its checks, the competitions
// a check counts for, and the alpha's classifications.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace zyq {

struct AlphaCompetitionDto {
  std::optional<std::string> id;
  std::optional<std::string> name;
};

struct AlphaClassificationDto {
  std::optional<std::string> id;
  std::optional<std::string> name;
};

struct AlphaCheckDto {
  std::optional<std::string> name;
  std::optional<std::string> result;
  std::optional<double> limit;  // lenient: numeric texts accepted, anything odd is absent
  std::optional<double> value;  // lenient, as `limit`
  std::optional<std::string> date;
  std::optional<std::string> message;
  std::optional<std::vector<AlphaCompetitionDto>> competitions;  // null/missing: absent
};

struct AlphaPerformanceDto {
  std::optional<double> pnl;
  std::optional<double> book_size;
  std::optional<std::int64_t> long_count;
  std::optional<std::int64_t> short_count;
  std::optional<double> turnover;
  std::optional<double> returns;
  std::optional<double> drawdown;
  std::optional<double> margin;
  std::optional<double> sharpe;
  std::optional<double> fitness;
  std::optional<std::string> start_date;
  std::vector<AlphaCheckDto> checks;  // empty when the key is missing; null fails
};

// null: absent; a number: its double; a text that parses as a decimal float after trimming
// Unicode whitespace (inf/infinity/nan accepted): that value; anything else: absent. Never fails.
std::optional<double> read_lenient_number(const json::JsonValue& value);
std::optional<double> parse_lenient_number(std::string_view text);

// The codec of the lenient "limit" and "value" of a check, the same from text and from value.
struct LenientNumberCodec {
  template <class Src>
  static Status read(Src& src, std::optional<double>& out) {
    ZYQ_TRY(json::Kind kind, src.peek_kind());
    switch (kind) {
      case json::Kind::number: {
        ZYQ_TRY(json::Number n, src.read_number());
        out = n.as_double();
        return ok_status();
      }
      case json::Kind::string: {
        std::string text;
        ZYQ_TRY_STATUS(src.read_string(text));
        out = parse_lenient_number(text);
        return ok_status();
      }
      default:
        out.reset();
        return src.skip_value();
    }
  }
  static void write(std::string& out, const std::optional<double>& value) {
    json::OptionalCodec<double>::write(out, value);
  }
};

// The stored check list (`is_checks_json`): [{"name":..,"result":..,"limit":..,"value":..,
// "date":..,"message":..,"competitions":..}], absent values as null.
void write_alpha_checks(const std::vector<AlphaCheckDto>& checks, std::string& out);

// Members of an object the caller is writing: "classifications":[...] and key:{12 keys}|null.
void write_alpha_classifications(std::string& out, bool& first,
                                 const std::vector<AlphaClassificationDto>& classifications);
void write_alpha_metrics(std::string& out, bool& first, std::string_view key,
                         const std::optional<AlphaPerformanceDto>& metrics);

}  // namespace zyq

template <>
struct zyq::json::RecordSpec<zyq::AlphaCompetitionDto> {
  static constexpr std::string_view name = "AlphaCompetitionDto";
  static constexpr auto fields = std::make_tuple(optional_field("id", &AlphaCompetitionDto::id),
                                                 optional_field("name", &AlphaCompetitionDto::name));
};

template <>
struct zyq::json::RecordSpec<zyq::AlphaClassificationDto> {
  static constexpr std::string_view name = "AlphaClassificationDto";
  static constexpr auto fields =
      std::make_tuple(optional_field("id", &AlphaClassificationDto::id),
                      optional_field("name", &AlphaClassificationDto::name));
};

template <>
struct zyq::json::RecordSpec<zyq::AlphaCheckDto> {
  using R = AlphaCheckDto;
  static constexpr std::string_view name = "AlphaCheckDto";
  static constexpr auto fields = std::make_tuple(
      optional_field("name", &R::name), optional_field("result", &R::result),
      optional_field<LenientNumberCodec>("limit", &R::limit),
      optional_field<LenientNumberCodec>("value", &R::value), optional_field("date", &R::date),
      optional_field("message", &R::message), optional_field("competitions", &R::competitions));
};

template <>
struct zyq::json::RecordSpec<zyq::AlphaPerformanceDto> {
  using R = AlphaPerformanceDto;
  static constexpr std::string_view name = "AlphaPerformanceDto";
  static constexpr auto fields = std::make_tuple(
      optional_field("pnl", &R::pnl), optional_field("bookSize", &R::book_size),
      optional_field("longCount", &R::long_count), optional_field("shortCount", &R::short_count),
      optional_field("turnover", &R::turnover), optional_field("returns", &R::returns),
      optional_field("drawdown", &R::drawdown), optional_field("margin", &R::margin),
      optional_field("sharpe", &R::sharpe), optional_field("fitness", &R::fitness),
      optional_field("startDate", &R::start_date), defaulted_field("checks", &R::checks));
};
