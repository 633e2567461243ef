/*
 * Builds the default values that the step request records start from and reads each request from
 * parsed JSON through the record layer. The two seed query defaults come from one shared builder
 * and differ only in their tags and their sharpe and fitness thresholds.
 */
#include "wqb/dto/step_requests.h"

#include <nlohmann/json.hpp>

namespace zyq {

// The step 1 config a request keeps when it leaves step1Config out: five windows, fourteen basic
// ops, sixteen time-series ops and two vector ops; group ops are listed but switched off, as is
// the decay output.
Step1GeneratorConfig default_step1_generator_config() {
  Step1GeneratorConfig c;
  c.backfill_days = 120;
  c.winsorize_std = 4;
  c.ts_windows = {5, 22, 66, 120, 240};
  c.basic_ops = {"log",   "sqrt",     "reverse", "rank",     "zscore",   "normalize", "abs",
                 "sign",  "inverse",  "winsorize", "quantile", "scale", "densify",
                 "days_from_last_change"};
  c.ts_ops = {"ts_rank",        "ts_zscore",   "ts_delta",  "ts_sum",      "ts_mean",
              "ts_quantile",    "ts_count_nans", "ts_decay_linear", "ts_arg_min", "ts_arg_max",
              "ts_product",     "ts_delay",    "ts_av_diff", "ts_scale",   "ts_std_dev",
              "ts_backfill"};
  c.vec_ops = {"vec_avg", "vec_sum"};
  c.group_ops = {"group_neutralize", "group_rank", "group_scale", "group_zscore"};
  c.include_group_ops = false;
  c.include_decay_output = false;
  c.decay = 5;
  return c;
}

namespace {

// Fills the keys both steps' seed queries share; the two date bounds are left unset and both
// minimum counts start at 100.
template <class Q>
Q seed_query_defaults(std::vector<std::string> tags, double sharpe, double fitness) {
  Q q;
  q.tags = std::move(tags);
  q.region = "USA";
  q.universe = "TOP3000";
  q.delay = 1;
  q.instrument_type = "EQUITY";
  q.status = "UNSUBMITTED";
  q.sharpe_threshold = sharpe;
  q.fitness_threshold = fitness;
  q.min_long_count = 100;
  q.min_short_count = 100;
  return q;
}

}  // namespace

// Step 2 filters on the step 1 tags with sharpe 0.75 and fitness 0.5.
Step2SeedQuery default_step2_seed_query() {
  return seed_query_defaults<Step2SeedQuery>({"analyst4_usa_1step", "analyst4_USA_step1"}, 0.75, 0.5);
}

// Step 3 filters on the step 2 tags and raises the thresholds to 1.0 and 0.75.
Step3SeedQuery default_step3_seed_query() {
  return seed_query_defaults<Step3SeedQuery>({"analyst4_usa_2step", "analyst4_USA_step2"}, 1.0, 0.75);
}

// Each reader hands the whole value to the record layer, which applies the RecordSpec declared for
// that request type.
Result<Step1FlowRequest> deserialize_step1_flow_request(const nlohmann::json& value) {
  return json::read_json_value<Step1FlowRequest>(value);
}

Result<Step2FlowRequest> deserialize_step2_flow_request(const nlohmann::json& value) {
  return json::read_json_value<Step2FlowRequest>(value);
}

Result<Step3FlowRequest> deserialize_step3_flow_request(const nlohmann::json& value) {
  return json::read_json_value<Step3FlowRequest>(value);
}

}  // namespace zyq
