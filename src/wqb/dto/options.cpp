/*
 * Converts BRAIN's alpha-list and simulation option answers. Readers decode whole bodies, and
 * writers turn them back into JSON text. Two member writers pass the caller's buffer, first flag,
 * member name and one option field straight to json::write_member, so the caller can add option
 * fields to an object it is writing.
 */
#include "wqb/dto/options.h"

namespace zyq {

Result<AlphaListOptionsResponseDto> read_alpha_list_options(std::string_view body) {
  return json::read_json_text<AlphaListOptionsResponseDto>(body);
}

Result<SimulationOptionsResponseDto> read_simulation_options(std::string_view body) {
  return json::read_json_text<SimulationOptionsResponseDto>(body);
}

std::string write_alpha_list_options(const AlphaListOptionsResponseDto& options) {
  return json::to_json_text(options);
}

std::string write_simulation_options(const SimulationOptionsResponseDto& options) {
  return json::to_json_text(options);
}

void write_alpha_action_field(std::string& out, bool& first, std::string_view name,
                              const AlphaActionFieldDto& field) {
  json::write_member(out, first, name, field);
}

void write_simulation_option_field(std::string& out, bool& first, std::string_view name,
                                   const SimulationOptionFieldDto& field) {
  json::write_member(out, first, name, field);
}

}  // namespace zyq
