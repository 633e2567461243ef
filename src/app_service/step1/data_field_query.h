#pragma once
// The data-field page requests of a step-1 request, and the page fetch with one re-send
// after a re-login.

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "wqb/client/brain_client.h"
#include "wqb/client/discovery.h"
#include "wqb/dto/data_sets.h"
#include "wqb/dto/step_requests.h"

namespace zyq {

inline constexpr std::uint64_t kDataFieldPageLimit = 50;

DataFieldQuery build_data_fields_query(const Step1FlowRequest& request, std::uint64_t offset);

// One page: session, send, the expiry rule, status check and reading of the answer.
Result<DataFieldsResponseDto> fetch_data_fields_page(const BrainClient& client, const DataFieldQuery& query);

}  // namespace zyq
