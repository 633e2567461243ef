#pragma once
// The simulation settings that BRAIN reports for every alpha, stored as `settings_json`.

#include <optional>
#include <string>

#include "json/record.h"
#include "wqb/dto/simulation_settings_fields.h"

namespace zyq {

struct AlphaSettingsDto : SimulationSettingsFields {
  std::optional<std::string> test_period;
};

// All 17 keys in declaration order, absent ones as null.
void write_alpha_settings(const AlphaSettingsDto& settings, std::string& out);

}  // namespace zyq

template <>
struct zyq::json::RecordSpec<zyq::AlphaSettingsDto> {
  static constexpr std::string_view name = "AlphaSettingsDto";
  static constexpr auto fields =
      std::tuple_cat(settings_detail::kSimulationSettingsFields,
                     std::make_tuple(optional_field("testPeriod", &AlphaSettingsDto::test_period)));
};
