#pragma once
// BRAIN's answers to OPTIONS on the alpha list and on simulations: for one action, a map from
// field name to a description of that field. The two families differ only in their names,
// their action key and the key under which a field's type is written.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/record.h"

namespace zyq {

struct AlphaListOptionsFamily {
  static constexpr std::string_view field_record = "AlphaActionFieldDto";
  static constexpr std::string_view action_map_record = "AlphaActionMapDto";
  static constexpr std::string_view response_record = "AlphaListOptionsResponseDto";
  static constexpr std::string_view action = "GET";
  static constexpr std::string_view written_type_key = "type";
};

struct SimulationOptionsFamily {
  static constexpr std::string_view field_record = "SimulationOptionFieldDto";
  static constexpr std::string_view action_map_record = "SimulationOptionsActionMapDto";
  static constexpr std::string_view response_record = "SimulationOptionsResponseDto";
  static constexpr std::string_view action = "POST";
  static constexpr std::string_view written_type_key = "fieldType";
};

template <class Family>
struct OptionFieldDto {
  std::string type;
  bool required = false;
  bool read_only = false;
  std::string label;
  std::optional<json::JsonValue> choices;  // free form, kept as read
  // Ordered by name bytes; a repeated name keeps its last entry.
  std::optional<std::map<std::string, OptionFieldDto>> children;
};

template <class Family>
using OptionFieldMap = std::map<std::string, OptionFieldDto<Family>>;

template <class Family>
struct OptionActionMapDto {
  OptionFieldMap<Family> fields;  // under the family's action key
};

template <class Family>
struct OptionsResponseDto {
  OptionActionMapDto<Family> actions;
};

using AlphaActionFieldDto = OptionFieldDto<AlphaListOptionsFamily>;
using AlphaActionMapDto = OptionActionMapDto<AlphaListOptionsFamily>;
using AlphaListOptionsResponseDto = OptionsResponseDto<AlphaListOptionsFamily>;
using SimulationOptionFieldDto = OptionFieldDto<SimulationOptionsFamily>;
using SimulationOptionsActionMapDto = OptionActionMapDto<SimulationOptionsFamily>;
using SimulationOptionsResponseDto = OptionsResponseDto<SimulationOptionsFamily>;

Result<AlphaListOptionsResponseDto> read_alpha_list_options(std::string_view body);
Result<SimulationOptionsResponseDto> read_simulation_options(std::string_view body);

// {"actions":{"GET":{...}}} / {"actions":{"POST":{...}}}, every field with all six keys.
std::string write_alpha_list_options(const AlphaListOptionsResponseDto& options);
std::string write_simulation_options(const SimulationOptionsResponseDto& options);

// One member name:{...} of an object being written.
void write_alpha_action_field(std::string& out, bool& first, std::string_view name,
                              const AlphaActionFieldDto& field);
void write_simulation_option_field(std::string& out, bool& first, std::string_view name,
                                   const SimulationOptionFieldDto& field);

}  // namespace zyq

template <class Family>
struct zyq::json::RecordSpec<zyq::OptionFieldDto<Family>> {
  using R = OptionFieldDto<Family>;
  static constexpr std::string_view name = Family::field_record;
  // The array form takes four to six elements: choices and children may be left out.
  static constexpr auto fields = std::make_tuple(
      required_field("type", &R::type).written_as(Family::written_type_key),
      required_field("required", &R::required), required_field("readOnly", &R::read_only),
      required_field("label", &R::label), defaulted_field("choices", &R::choices),
      defaulted_field("children", &R::children));
};

template <class Family>
struct zyq::json::RecordSpec<zyq::OptionActionMapDto<Family>> {
  static constexpr std::string_view name = Family::action_map_record;
  static constexpr auto fields =
      std::make_tuple(required_field(Family::action, &OptionActionMapDto<Family>::fields));
};

template <class Family>
struct zyq::json::RecordSpec<zyq::OptionsResponseDto<Family>> {
  static constexpr std::string_view name = Family::response_record;
  static constexpr auto fields =
      std::make_tuple(required_field("actions", &OptionsResponseDto<Family>::actions));
};
