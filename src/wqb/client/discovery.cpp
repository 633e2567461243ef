/*
 * Builds the GET requests for BRAIN's data sets and data fields and runs the data-set command: the
 * workspace guard yields a client, the request goes out under the expiry rule, a non-2xx status
 * stops it, and the parsed list is written back as JSON with the themes emptied.
 */
#include "wqb/client/discovery.h"

#include "base/white_space.h"
#include "http/url.h"
#include "wqb/client/brain_client.h"
#include "wqb/client/workspace_guard.h"
#include "wqb/client/brain_session.h"

namespace zyq {

std::vector<DataSetItem> map_data_sets(std::vector<DataSetDto> data_sets) {
  std::vector<DataSetItem> out;
  out.reserve(data_sets.size());
  for (auto& d : data_sets) {
    // Themes are cleared before the move, so no item carries them.
    d.themes.clear();
    out.push_back(DataSetItem{std::move(d)});
  }
  return out;
}

http::Request build_data_sets_request(const std::string& api_base, const DataSetQuery& q) {
  return http::Request{
      "GET",
      http::with_query(api_base + "/data-sets", {{"instrumentType", q.instrument_type},
                                                 {"region", q.region},
                                                 {"delay", std::to_string(q.delay)},
                                                 {"universe", q.universe}}),
      {},
      ""};
}

http::Request build_data_fields_request(const std::string& api_base, const DataFieldQuery& q) {
  http::QueryPairs pairs{
      {"instrumentType", q.instrument_type}, {"region", q.region},
      {"delay", std::to_string(q.delay)},    {"universe", q.universe},
      {"limit", std::to_string(q.limit)},    {"offset", std::to_string(q.offset)}};
  // Blankness is tested on a trimmed copy, but the value is sent untrimmed: "  " is left out, " x
  // " is sent with its spaces.
  if (!trim_white_space(q.dataset_id).empty()) pairs.emplace_back("dataset.id", q.dataset_id);
  if (q.search && !trim_white_space(*q.search).empty()) pairs.emplace_back("search", *q.search);
  return http::Request{"GET", http::with_query(api_base + "/data-fields", pairs), {}, ""};
}

Result<std::string> brain_get_data_sets(const AppState& state, const DataSetQuery& query) {
  ZYQ_TRY(BrainClient client, require_workspace_session(state));
  const std::string label = "GET /data-sets";
  // The request is rebuilt on each attempt, so a resend after re-login carries the same query.
  ZYQ_TRY(BrainResponse response, send_with_expiry_rule(client, label, [&](const BrainSession&) {
            return build_data_sets_request(client.settings.base_url, query);
          }));
  ZYQ_TRY_STATUS(ensure_success_status(response, label));
  auto parsed = read_data_sets_response(response.body);
  // The reader's own error is dropped; only this fixed message reaches the caller.
  if (!parsed.ok()) return make_error("failed to parse GET /data-sets response");
  DataSetList list{parsed->count, map_data_sets(std::move(parsed->results))};
  return json::to_json_text(list);
}

}  // namespace zyq
