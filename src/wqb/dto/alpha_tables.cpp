/*
 * Bridges record-set values to their types. Three readers move an already-parsed JSON value into
 * json::read_json_value for a schema, a property list or raw rows. write_self_correlation stores
 * the typed table, or its absence, under "selfCorrelated".
 */
#include "wqb/dto/alpha_tables.h"

namespace zyq {

Result<AlphaTableSchemaDto> read_alpha_table_schema(json::JsonValue value) {
  return json::read_json_value<AlphaTableSchemaDto>(std::move(value));
}

Result<std::vector<AlphaTablePropertyDto>> read_alpha_table_properties(json::JsonValue value) {
  return json::read_json_value<std::vector<AlphaTablePropertyDto>>(std::move(value));
}

Result<std::vector<RecordsetRow>> read_recordset_rows(json::JsonValue value) {
  return json::read_json_value<std::vector<RecordsetRow>>(std::move(value));
}

void write_self_correlation(json::JsonValue& object,
                            const std::optional<SelfCorrelationResult>& result) {
  object["selfCorrelated"] = json::to_json_value(result);
}

}  // namespace zyq
