#pragma once
// The settings that BRAIN reports inside every simulation it returns.

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "json/record.h"

namespace zyq {

// Every field optional; "testPeriod" is not one of its keys.
struct SimulationSettingsResponseDto {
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
};

// The value where a simulation's settings stand: null gives none.
Result<std::optional<SimulationSettingsResponseDto>> deserialize_simulation_settings(
    json::TextReader& reader);

}  // namespace zyq

template <>
struct zyq::json::RecordSpec<zyq::SimulationSettingsResponseDto> {
  using R = SimulationSettingsResponseDto;
  static constexpr std::string_view name = "SimulationSettingsResponseDto";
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
      optional_field("startDate", &R::start_date), optional_field("endDate", &R::end_date));
};
