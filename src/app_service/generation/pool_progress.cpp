/*
 * Pool progress records are turned into compact JSON and sent through the application's event hub
 * under the sink's name. Any failure along the way is dropped, so reporting never stops a build.
 */
#include "app_service/generation/pool_progress.h"

#include <nlohmann/json.hpp>

#include "runtime/event_hub.h"
#include "runtime/json_text.h"

namespace zyq {
namespace {

nlohmann::ordered_json to_json(const PoolProgressPayload& p) {
  nlohmann::ordered_json j;
  // ordered_json keeps insertion order, so the keys come out in this fixed order whatever their
  // names.
  j["phase"] = p.phase;
  j["detail"] = or_null(p.detail);
  j["current"] = or_null(p.current);
  j["total"] = or_null(p.total);
  j["totalSeedCount"] = or_null(p.total_seed_count);
  j["totalExpressionCount"] = or_null(p.total_expression_count);
  j["selectedExpressionCount"] = or_null(p.selected_expression_count);
  j["reusedExpressionPool"] = or_null(p.reused_expression_pool);
  return j;
}

}  // namespace

std::string write_pool_progress_payload(const PoolProgressPayload& payload) {
  // Invalid UTF-8 is replaced instead of throwing, and non-ASCII text such as the phase names is
  // written as it is, not escaped.
  return to_json(payload).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void emit_pool_progress(const PoolProgressSink* sink, const PoolProgressPayload& payload) {
  // Either a missing sink or a sink with no hub turns the call into a no-op.
  if (sink == nullptr || sink->events == nullptr) return;
  // Progress is advisory: an invalid name or a failed delivery leaves the builder going.
  (void)sink->events->emit(sink->event_name, JsonText{write_pool_progress_payload(payload)});
}

}  // namespace zyq
