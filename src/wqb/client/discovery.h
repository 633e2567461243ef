#pragma once
// BRAIN's catalogue: data sets (the command body) and the GET /data-fields page request.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app_state/app_state.h"
#include "base/result.h"
#include "http/client.h"
#include "json/record.h"
#include "wqb/dto/data_sets.h"

namespace zyq {

struct DataFieldQuery {
  std::string instrument_type;
  std::string region;
  std::int32_t delay = 0;
  std::string universe;
  std::string dataset_id;  // sent only when it holds a non-white-space character
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;
  std::optional<std::string> search;  // sent only when it holds a non-white-space character
};

// A data set as the command answers it: every field but "themes" (left empty and
// never written).
struct DataSetItem : DataSetDto {};

struct DataSetList {
  std::int64_t count = 0;  // BRAIN's count, not the number of items
  std::vector<DataSetItem> results;
};

std::vector<DataSetItem> map_data_sets(std::vector<DataSetDto> data_sets);

// GET {api_base}/data-sets?instrumentType&region&delay&universe; not sent.
http::Request build_data_sets_request(const std::string& api_base, const DataSetQuery& query);
// GET {api_base}/data-fields with the six fixed pairs, then "dataset.id" and "search".
http::Request build_data_fields_request(const std::string& api_base, const DataFieldQuery& query);

// Command body of `brain_get_data_sets`: {"count":..,"results":[..]}.
Result<std::string> brain_get_data_sets(const AppState& state, const DataSetQuery& query);

}  // namespace zyq

template <>
struct zyq::json::RecordSpec<zyq::DataSetItem> {
  using R = DataSetItem;
  static constexpr std::string_view name = "DataSetItem";
  static constexpr auto fields = std::tuple_cat(
      data_set_leading_fields(), std::make_tuple(required_field("researchPapers", &R::research_papers)));
};

template <>
struct zyq::json::RecordSpec<zyq::DataSetList> {
  static constexpr std::string_view name = "DataSetList";
  static constexpr auto fields = std::make_tuple(required_field("count", &DataSetList::count),
                                                 required_field("results", &DataSetList::results));
};
