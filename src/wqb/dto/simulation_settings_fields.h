#pragma once
// The settings fields that an alpha's settings and a simulation's settings share, in their
// declaration order; the alpha's settings add "testPeriod" behind them.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "json/record.h"

namespace zyq {

// Every field optional; texts exactly as BRAIN sends them, nothing defaulted.
struct SimulationSettingsFields {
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

namespace settings_detail {
using S = SimulationSettingsFields;
using json::optional_field;
inline constexpr auto kSimulationSettingsFields = std::make_tuple(
    optional_field("instrumentType", &S::instrument_type), optional_field("region", &S::region),
    optional_field("universe", &S::universe), optional_field("delay", &S::delay),
    optional_field("decay", &S::decay), optional_field("neutralization", &S::neutralization),
    optional_field("truncation", &S::truncation),
    optional_field("pasteurization", &S::pasteurization),
    optional_field("unitHandling", &S::unit_handling),
    optional_field("nanHandling", &S::nan_handling), optional_field("maxTrade", &S::max_trade),
    optional_field("maxPosition", &S::max_position), optional_field("language", &S::language),
    optional_field("visualization", &S::visualization), optional_field("startDate", &S::start_date),
    optional_field("endDate", &S::end_date));
}  // namespace settings_detail

}  // namespace zyq
