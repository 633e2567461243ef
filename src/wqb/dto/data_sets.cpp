/*
 * Entry points for the data catalogue records. Readers take the front end's query value, whole
 * data-set and data-field page bodies, and a bare data-field results list. Writers append a named
 * resource as a member of an object the caller writes, or a research paper as JSON text.
 */
#include "wqb/dto/data_sets.h"

namespace zyq {

Result<DataSetQuery> read_data_set_query(json::JsonValue query) {
  return json::read_json_value<DataSetQuery>(std::move(query));
}

Result<DataSetsResponseDto> read_data_sets_response(std::string_view body) {
  return json::read_json_text<DataSetsResponseDto>(body);
}

Result<DataFieldsResponseDto> read_data_fields_response(std::string_view body) {
  return json::read_json_text<DataFieldsResponseDto>(body);
}

Result<std::vector<DataFieldDto>> read_data_fields(json::JsonValue results) {
  return json::read_json_value<std::vector<DataFieldDto>>(std::move(results));
}

void write_named_resource(std::string& out, bool& first, std::string_view key,
                          const NamedResourceDto& resource) {
  json::write_member(out, first, key, resource);
}

void write_research_paper(const ResearchPaperDto& paper, std::string& out) {
  json::write_json(out, paper);
}

}  // namespace zyq
