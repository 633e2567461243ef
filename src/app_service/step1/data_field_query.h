#pragma once
// One page request of a data set's fields on BRAIN, and the page fetch with one re-send
// after a re-login.

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "wqb/client/brain_client.h"
#include "wqb/dto/data_sets.h"
#include "wqb/dto/step_requests.h"

namespace zyq {

inline constexpr std::uint64_t kDataFieldPageLimit = 50;

struct DataFieldQuery {
  std::string instrument_type;
  std::string region;
  std::string universe;
  std::int32_t delay = 0;
  std::string dataset_id;             // dataset_id_or_default
  std::optional<std::string> search;  // trimmed; none when blank
  std::uint64_t limit = kDataFieldPageLimit;
  std::uint64_t offset = 0;

  bool operator==(const DataFieldQuery&) const = default;
};

DataFieldQuery build_data_fields_query(const Step1FlowRequest& request, std::uint64_t offset);

// GET {api base}/data-fields with instrumentType, region, delay, universe, limit, offset,
// then "dataset.id" and "search" when not blank.
std::string data_fields_url(const BrainClient& client, const DataFieldQuery& query);

// One page: session, send, the expiry rule, status check and reading of the answer.
Result<DataFieldsResponseDto> fetch_data_fields_page(const BrainClient& client, const DataFieldQuery& query);

}  // namespace zyq
