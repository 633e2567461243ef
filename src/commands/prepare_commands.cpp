/*
 * Three prepare commands, one per step. Each validates its request and builds that step's
 * expression pool, publishing progress events under the step's event name. It then answers a
 * compact preview: the run scope, counts, the simulation template and the first `max_run` entries.
 * Step 1 needs a session-bound BRAIN client to build its pool; steps 2 and 3 build theirs from
 * storage alone. The `prepare_stepN_pool` functions are exported so other code can build the same
 * pools.
 */
#include "commands/prepare_commands.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "app_service/generation/step_request_validation.h"
#include "app_service/step1/expression_pool.h"
#include "app_service/step2/expression_pool.h"
#include "app_service/step3/expression_pool.h"
#include "app_state/app_state.h"
#include "runtime/event_hub.h"
#include "runtime/json_text.h"
#include "wqb/client/workspace_guard.h"

namespace zyq::commands {
namespace {

using Json = nlohmann::ordered_json;

// ordered_json keeps the keys in insertion order, so the answer's key order is the order of these
// assignments.
Json run_scope_json(const RunScope& s) {
  Json j;
  j["strategyId"] = s.strategy_id;
  j["datasetId"] = s.dataset_id;
  j["region"] = s.region;
  j["delay"] = s.delay;
  j["universe"] = s.universe;
  j["instrumentType"] = s.instrument_type;
  j["neutralization"] = s.neutralization;
  j["scopeKey"] = s.scope_key;
  return j;
}

Json data_field_query_json(const DataFieldQuery& q) {
  Json j;
  j["instrumentType"] = q.instrument_type;
  j["region"] = q.region;
  j["delay"] = q.delay;
  j["universe"] = q.universe;
  j["datasetId"] = q.dataset_id;
  j["limit"] = q.limit;
  j["offset"] = q.offset;
  j["search"] = or_null(q.search);
  return j;
}

Json simulation_template_json(const StepSimulationSettings& s) {
  Json j;
  j["instrumentType"] = s.instrument_type;
  j["region"] = s.region;
  j["universe"] = s.universe;
  j["delay"] = s.delay;
  j["neutralization"] = s.neutralization;
  // "decay" is written only when the settings carry one; otherwise the key is absent.
  if (s.decay) j["decay"] = *s.decay;
  return j;
}

// The first `max_run` entries in pool order (PoolEntry or PoolRow).
template <class Entries>
Json runnable_json(const Entries& entries, std::uint64_t max_run) {
  Json list = Json::array();
  // The count is the smaller of `max_run` and the pool size. For example, max_run 10 with 4
  // entries gives 4, and max_run 0 gives an empty list.
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(max_run, entries.size()));
  for (std::size_t i = 0; i < n; ++i) {
    Json e;
    e["sequenceNo"] = entries[i].sequence_no;
    e["expression"] = entries[i].expression;
    e["decay"] = entries[i].decay;
    list.push_back(std::move(e));
  }
  return list;
}

// `dump(-1)` writes compact JSON, and the replace handler substitutes invalid UTF-8 instead of
// throwing.
JsonText text_of(const Json& j) { return JsonText{j.dump(-1, ' ', false, Json::error_handler_t::replace)}; }

Result<JsonText> prepared_seed_run(const SeedPoolOutcome& pool, std::uint64_t max_run) {
  Json runnable = runnable_json(pool.entries, max_run);
  Json j;
  j["runScope"] = run_scope_json(pool.run_scope);
  j["totalSeedCount"] = pool.total_seed_count;
  j["totalExpressionCount"] = pool.total_expression_count;
  // This counts the trimmed list, not `max_run`. For example, max_run 50 over a 12-entry pool
  // answers 12.
  j["selectedExpressionCount"] = runnable.size();
  j["simulationTemplate"] = simulation_template_json(pool.simulation_settings);
  j["runnableExpressions"] = std::move(runnable);
  return text_of(j);
}

// The sink points into `app.events` and is used only while the pool is being built.
PoolProgressSink progress_sink(App& app, int step) { return {&app.events, prepare_progress_event_name(step)}; }

}  // namespace

Result<Step1PoolOutcome> prepare_step1_pool(App& app, const Step1FlowRequest& request, BrainClient client) {
  const auto context = make_step1_pool_context(std::move(client), app.state->storage, app.clock);
  const PoolProgressSink sink = progress_sink(app, 1);
  // The pool context is built before validation, but no pool work happens until validation passes;
  // a failed validation returns its error.
  ZYQ_TRY_STATUS(validate_step1_request(request));
  return build_step1_expression_pool(context, request, &sink);
}

Result<SeedPoolOutcome> prepare_step2_pool(App& app, const Step2FlowRequest& request) {
  const PoolProgressSink sink = progress_sink(app, 2);
  ZYQ_TRY_STATUS(validate_step2_request(request));
  return build_step2_expression_pool(app.state->storage, request, &sink);
}

Result<SeedPoolOutcome> prepare_step3_pool(App& app, const Step3FlowRequest& request) {
  const PoolProgressSink sink = progress_sink(app, 3);
  ZYQ_TRY_STATUS(validate_step3_request(request));
  return build_step3_expression_pool(app.state->storage, request, &sink);
}

Result<JsonText> brain_prepare_step1_run(App& app, const Step1FlowRequest& request) {
  // The guard has checked already; this gives the bound client the builder lists fields with.
  ZYQ_TRY(BrainClient client, require_workspace_session(*app.state));
  ZYQ_TRY(auto pool, prepare_step1_pool(app, request, std::move(client)));

  // Unlike `prepared_seed_run`, this answer reports the data field query and the field counts
  // instead of seed counts.
  Json runnable = runnable_json(pool.entries, request.max_run);
  Json j;
  j["runScope"] = run_scope_json(pool.run_scope);
  j["dataFieldQuery"] = data_field_query_json(pool.data_field_query);
  j["totalFieldCount"] = pool.total_field_count;
  j["matrixFieldCount"] = pool.matrix_field_count;
  j["vectorFieldCount"] = pool.vector_field_count;
  j["totalExpressionCount"] = pool.total_expression_count;
  j["selectedExpressionCount"] = runnable.size();
  j["simulationTemplate"] = simulation_template_json(pool.simulation_settings);
  j["runnableExpressions"] = std::move(runnable);
  return text_of(j);
}

Result<JsonText> brain_prepare_step2_run(App& app, const Step2FlowRequest& request) {
  ZYQ_TRY(auto pool, prepare_step2_pool(app, request));
  return prepared_seed_run(pool, request.max_run);
}

Result<JsonText> brain_prepare_step3_run(App& app, const Step3FlowRequest& request) {
  ZYQ_TRY(auto pool, prepare_step3_pool(app, request));
  return prepared_seed_run(pool, request.max_run);
}

}  // namespace zyq::commands
