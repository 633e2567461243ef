#pragma once
// The step-1 pool of a request: reused when stored for the same field query, otherwise
// built from BRAIN's data fields page by page, generated, numbered, hashed and stored.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app_service/generation/expression_pool.h"
#include "app_service/generation/pool_progress.h"
#include "app_service/generation/run_scope.h"
#include "app_service/step1/data_field_query.h"
#include "app_state/app_storage.h"
#include "base/clock.h"
#include "wqb/client/brain_client.h"
#include "wqb/dto/step_requests.h"

namespace zyq {

inline constexpr std::string_view kStep1GeneratorVersionKey = "step1_expression_generator_version";
inline constexpr std::string_view kStep1GeneratorVersion = "step1-gen-v2026-05-08";
inline constexpr Clock::Duration kDataFieldPagePause = std::chrono::seconds(2);

struct Step1PoolContext {
  BrainClient client;
  const AppStorage* storage = nullptr;
  std::shared_ptr<Clock> clock;  // the pause between pages
};

Step1PoolContext make_step1_pool_context(BrainClient client, const AppStorage& storage,
                                         std::shared_ptr<Clock> clock = shared_default_clock());

struct Step1PoolOutcome {
  RunScope run_scope;
  DataFieldQuery data_field_query;  // the first page's
  StepSimulationSettings simulation_settings;
  PoolRows entries;
  std::uint64_t total_field_count = 0;
  std::uint64_t matrix_field_count = 0;
  std::uint64_t vector_field_count = 0;
  std::uint64_t total_expression_count = 0;
  bool reused = false;
};

// The key of a request's pool: the data set and everything else of the field query that
// changes which fields come back (region, delay, universe, instrument type, search).
// Each part has ":" and "%" percent-escaped so that parts never run into each other.
std::string step1_scope_key(const Step1FlowRequest& request);

StepSimulationSettings copy_step1_simulation_settings(const Step1FlowRequest& request);

// Purges the request's data set's step-1 pools when the stored generator stamp differs,
// then stores the current stamp.
Status check_step1_generator_version(const AppStorage& storage, const Step1FlowRequest& request);

Result<Step1PoolOutcome> build_step1_expression_pool(const Step1PoolContext& context,
                                                     const Step1FlowRequest& request,
                                                     const PoolProgressSink* sink);

}  // namespace zyq
