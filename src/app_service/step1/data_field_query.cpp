/*
 * Turns a step-1 request into paged data-field queries, and fetches one page from BRAIN. The fetch
 * checks the client settings first, sends through the session-expiry rule, requires a success
 * status, and then parses the body.
 */
#include "app_service/step1/data_field_query.h"

#include "app_service/generation/expression_pool.h"
#include "base/white_space.h"
#include "wqb/client/brain_http.h"

namespace zyq {

namespace {
constexpr std::string_view kLabel = "GET /data-fields";
}

DataFieldQuery build_data_fields_query(const Step1FlowRequest& request, std::uint64_t offset) {
  DataFieldQuery q;
  q.instrument_type = request.instrument_type;
  q.region = request.region;
  q.universe = request.universe;
  q.delay = request.delay;
  q.dataset_id = dataset_id_or_default(request.dataset_id);
  // A search that is empty after trimming stays unset, so a blank search and a missing one build
  // the same query, and through step1_scope_key the same pool key.
  if (request.search) {
    const auto trimmed = trim_white_space(*request.search);
    if (!trimmed.empty()) q.search = std::string(trimmed);
  }
  q.limit = kDataFieldPageLimit;
  q.offset = offset;
  return q;
}

Result<DataFieldsResponseDto> fetch_data_fields_page(const BrainClient& client, const DataFieldQuery& query) {
  // The settings must make a usable client before anything is sent.
  ZYQ_TRY(auto probe, build_brain_http_client(client.settings));
  (void)probe;
  // The builder ignores the session argument and rebuilds the request from the same query, so any
  // re-send after a re-login is identical.
  ZYQ_TRY(auto response, send_with_expiry_rule(client, kLabel, [&](const BrainSession&) {
            return build_data_fields_request(client.settings.base_url, query);
          }));
  ZYQ_TRY_STATUS(ensure_success_status(response, kLabel));
  return read_data_fields_response(response.body).context("failed to parse GET /data-fields response");
}

}  // namespace zyq
