#pragma once
// The pool builder that steps 2 and 3 share: select seeds, reuse the pool stored for
// exactly these seeds or generate, store and prune, reporting progress as it goes.

#include <cstdint>
#include <string_view>
#include <vector>

#include "app_service/generation/pool_progress.h"
#include "app_service/generation/run_scope.h"
#include "app_service/generation/seed_alpha.h"
#include "app_service/generation/seed_selection.h"
#include "app_state/app_storage.h"

namespace zyq {

struct SeedPoolOutcome {
  RunScope run_scope;
  StepSimulationSettings simulation_settings;
  std::vector<PoolEntry> entries;
  std::uint64_t total_seed_count = 0;
  std::uint64_t total_expression_count = 0;
  bool reused = false;
};

// The texts and the generator that make one seed step; "{}" is filled with a count or id.
struct SeedStepProfile {
  SeedStep step;
  const SeedExpressionStrategy* strategy;
  std::string_view select_phase;       // row 1
  std::string_view select_detail;
  std::string_view reuse_detail;       // row 2, seeds
  std::string_view generate_detail;    // row 3, seeds
  std::string_view write_detail;       // row 4, entries
  std::string_view no_seeds;           // failure without seeds
  std::string_view unknown_strategy;   // failure for another strategy id
};

// The request's fields that the builder reads, whatever the step's record.
struct SeedPoolRequest {
  RunScope scope_base;  // everything but the scope key
  StepSimulationSettings simulation_settings;
  std::uint64_t max_run = 0;
  SeedQuery filter;  // effective
  std::string base_scope_key;  // the scope key without fingerprint; ":" + fingerprint follows
};

// The fields of a step-2 or step-3 request that the builder reads.
SeedPoolRequest make_seed_pool_request(const Step2FlowRequest& request);
SeedPoolRequest make_seed_pool_request(const Step3FlowRequest& request);

Result<SeedPoolOutcome> build_seed_expression_pool(const AppStorage& storage,
                                                   const SeedStepProfile& profile,
                                                   const SeedPoolRequest& request,
                                                   const PoolProgressSink* sink);

}  // namespace zyq
