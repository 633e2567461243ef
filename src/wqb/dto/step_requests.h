#pragma once
// The request records of the three step commands (prepare and start), their defaults
// and their validation. Input only: never written back out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"


namespace zyq {

struct Step1GeneratorConfig {
  std::int32_t backfill_days = 0;
  std::int32_t winsorize_std = 0;
  std::vector<std::int32_t> ts_windows;
  std::vector<std::string> basic_ops;
  std::vector<std::string> ts_ops;
  std::vector<std::string> vec_ops;
  std::vector<std::string> group_ops;
  bool include_group_ops = false;
  bool include_decay_output = false;
  std::int32_t decay = 0;
};

Step1GeneratorConfig default_step1_generator_config();

struct Step1FlowRequest {
  std::string strategy_id;
  std::string dataset_id;
  std::string region;
  std::int32_t delay = 0;
  std::string universe;
  std::string instrument_type;
  std::string neutralization;
  std::uint64_t max_run = 0;
  std::optional<std::string> search;
  std::int32_t decay = 5;
  Step1GeneratorConfig step1_config = default_step1_generator_config();
};

// The seed filter of steps 2 and 3; both steps use the same keys with their own defaults.
struct SeedQuery {
  std::vector<std::string> tags;
  std::string region;
  std::string universe;
  std::int32_t delay = 0;
  std::string instrument_type;
  std::string status;
  std::optional<std::string> date_created_gte;
  std::optional<std::string> date_created_lt;
  double sharpe_threshold = 0;
  double fitness_threshold = 0;
  std::int64_t min_long_count = 0;
  std::int64_t min_short_count = 0;
};

struct Step2SeedQuery : SeedQuery {};
struct Step3SeedQuery : SeedQuery {};

Step2SeedQuery default_step2_seed_query();
Step3SeedQuery default_step3_seed_query();

// The fields that step 2 and step 3 requests share; `Query` is the step's seed query.
template <class Query>
struct SeedFlowRequest {
  std::string strategy_id;
  std::string dataset_id;
  std::string region;
  std::int32_t delay = 0;
  std::string universe;
  std::string instrument_type;
  std::string neutralization;
  std::uint64_t max_run = 0;
  Query seed_query;
};

struct Step2FlowRequest : SeedFlowRequest<Step2SeedQuery> {
  Step2FlowRequest() { seed_query = default_step2_seed_query(); }
};
struct Step3FlowRequest : SeedFlowRequest<Step3SeedQuery> {
  Step3FlowRequest() { seed_query = default_step3_seed_query(); }
};

// Read strictly from the parsed "request" argument: an object (declared keys, others
// ignored) or an array in declaration order. The error is the reader's text.
Result<Step1FlowRequest> deserialize_step1_flow_request(const nlohmann::json& value);
Result<Step2FlowRequest> deserialize_step2_flow_request(const nlohmann::json& value);
Result<Step3FlowRequest> deserialize_step3_flow_request(const nlohmann::json& value);

}  // namespace zyq
