#pragma once
// The simulation settings that BRAIN reports for every alpha, stored as `settings_json`.

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.h"

namespace zyq {

// Every field optional; texts exactly as BRAIN sends them, nothing defaulted.
struct AlphaSettingsDto {
  std::optional<std::string> instrument_type;
  std::optional<std::string> region;
  std::optional<std::string> universe;
  std::optional<std::int32_t> delay;
  std::optional<std::int32_t> decay;
  std::optional<std::string> neutralization;
  std::optional<double> truncation;
  std::optional<std::string> pasteurization;
  std::optional<std::string> unit_handling;
  std::optional<std::string> nan_handling;
  std::optional<std::string> max_trade;
  std::optional<std::string> max_position;
  std::optional<std::string> language;
  std::optional<bool> visualization;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::optional<std::string> test_period;
};

// All 17 keys in declaration order, absent ones as null.
void write_alpha_settings(const AlphaSettingsDto& settings, std::string& out);

}  // namespace zyq

template <>
struct zyq::json::RecordSpec<zyq::AlphaSettingsDto> {
  using R = AlphaSettingsDto;
  static constexpr std::string_view name = "AlphaSettingsDto";
  static constexpr auto fields = std::make_tuple(
      optional_field("instrumentType", &R::instrument_type), optional_field("region", &R::region),
      optional_field("universe", &R::universe), optional_field("delay", &R::delay),
      optional_field("decay", &R::decay), optional_field("neutralization", &R::neutralization),
      optional_field("truncation", &R::truncation),
      optional_field("pasteurization", &R::pasteurization),
      optional_field("unitHandling", &R::unit_handling),
      optional_field("nanHandling", &R::nan_handling), optional_field("maxTrade", &R::max_trade),
      optional_field("maxPosition", &R::max_position), optional_field("language", &R::language),
      optional_field("visualization", &R::visualization),
      optional_field("startDate", &R::start_date), optional_field("endDate", &R::end_date),
      optional_field("testPeriod", &R::test_period));
};
