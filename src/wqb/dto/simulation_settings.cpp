/*
 * Reads one simulation's settings value from the reader through the record layer, null included.
 */
#include "wqb/dto/simulation_settings.h"

namespace zyq {

Result<std::optional<SimulationSettingsResponseDto>> deserialize_simulation_settings(
    json::TextReader& reader) {
  return json::read_next<std::optional<SimulationSettingsResponseDto>>(reader);
}

}  // namespace zyq
