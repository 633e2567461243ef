#pragma once
// The settings that BRAIN reports inside every simulation it returns.

#include <optional>

#include "base/result.h"
#include "json/record.h"
#include "wqb/dto/simulation_settings_fields.h"

namespace zyq {

// The alpha settings' fields without "testPeriod".
struct SimulationSettingsResponseDto : SimulationSettingsFields {};

// The value where a simulation's settings stand: null gives none.
Result<std::optional<SimulationSettingsResponseDto>> deserialize_simulation_settings(
    json::TextReader& reader);

}  // namespace zyq

template <>
struct zyq::json::RecordSpec<zyq::SimulationSettingsResponseDto> {
  static constexpr std::string_view name = "SimulationSettingsResponseDto";
  static constexpr auto fields = settings_detail::kSimulationSettingsFields;
};
