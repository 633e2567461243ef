/*
 * Declares the three step request records with RecordSpecs that give the record layer each JSON
 * key, the member it fills and whether the key must be present. Step 1 has its own record with a
 * nested generator config; steps 2 and 3 share one base template parameterised by their seed query
 * type, and their field lists come from shared constexpr helpers. Defaults are set before reading
 * by member initialisers and constructors that call the default functions, so a defaulted key left
 * out keeps its default.
 */
#pragma once
// The request records of the three step commands (prepare and start), their defaults
// and their validation. Input only: never written back out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "json/record.h"


namespace zyq {

// Tunes the step 1 generator; the zeros here are not what a request starts from, since
// Step1FlowRequest initialises its config from default_step1_generator_config. Its RecordSpec
// makes all ten keys required, so a step1Config object that is given must carry every one.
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

// Eight keys are required; search may be missing and stays unset, while decay starting at 5 and
// step1Config starting at the default config keep those values when left out.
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

// Two distinct empty types so each step gets its own RecordSpec with its own initial() while
// sharing every member of SeedQuery.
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
  // Default-constructed by the base as the Query type, then overwritten in the derived constructor
  // with that step's defaults.
  Query seed_query;
};

struct Step2FlowRequest : SeedFlowRequest<Step2SeedQuery> {
  // A request read without seedQuery therefore carries step 2's tags, region and thresholds rather
  // than zeros.
  Step2FlowRequest() { seed_query = default_step2_seed_query(); }
};
struct Step3FlowRequest : SeedFlowRequest<Step3SeedQuery> {
  Step3FlowRequest() { seed_query = default_step3_seed_query(); }
};

// Read strictly from the parsed "request" argument by the record layer: an object
// (declared keys, others ignored) or an array in declaration order.
Result<Step1FlowRequest> deserialize_step1_flow_request(const nlohmann::json& value);
Result<Step2FlowRequest> deserialize_step2_flow_request(const nlohmann::json& value);
Result<Step3FlowRequest> deserialize_step3_flow_request(const nlohmann::json& value);

}  // namespace zyq

// All ten keys are required, listed in member order.
template <>
struct zyq::json::RecordSpec<zyq::Step1GeneratorConfig> {
  using C = zyq::Step1GeneratorConfig;
  static constexpr std::string_view name = "Step1GeneratorConfig";
  static constexpr auto fields = std::make_tuple(
      required_field("backfillDays", &C::backfill_days), required_field("winsorizeStd", &C::winsorize_std),
      required_field("tsWindows", &C::ts_windows), required_field("basicOps", &C::basic_ops),
      required_field("tsOps", &C::ts_ops), required_field("vecOps", &C::vec_ops),
      required_field("groupOps", &C::group_ops), required_field("includeGroupOps", &C::include_group_ops),
      required_field("includeDecayOutput", &C::include_decay_output), required_field("decay", &C::decay));
};

template <>
struct zyq::json::RecordSpec<zyq::Step1FlowRequest> {
  using R = zyq::Step1FlowRequest;
  static constexpr std::string_view name = "Step1FlowRequest";
  // Entries follow member order, which is also the element order of the array form: eight required
  // values, then search, decay and step1Config.
  static constexpr auto fields = std::make_tuple(
      required_field("strategyId", &R::strategy_id), required_field("datasetId", &R::dataset_id),
      required_field("region", &R::region), required_field("delay", &R::delay),
      required_field("universe", &R::universe), required_field("instrumentType", &R::instrument_type),
      required_field("neutralization", &R::neutralization), required_field("maxRun", &R::max_run),
      optional_field("search", &R::search), defaulted_field("decay", &R::decay),
      defaulted_field("step1Config", &R::step1_config));
};

namespace zyq::detail {
// Both steps' seed queries: every key may be left out and then keeps the step's default.
constexpr auto seed_query_fields() {
  using S = zyq::SeedQuery;
  using zyq::json::defaulted_field;
  // One list serves both seed query types because its member pointers point into SeedQuery, the
  // base both types share.
  return std::make_tuple(
      defaulted_field("tags", &S::tags), defaulted_field("region", &S::region),
      defaulted_field("universe", &S::universe), defaulted_field("delay", &S::delay),
      defaulted_field("instrumentType", &S::instrument_type), defaulted_field("status", &S::status),
      defaulted_field("dateCreatedGte", &S::date_created_gte), defaulted_field("dateCreatedLt", &S::date_created_lt),
      defaulted_field("sharpeThreshold", &S::sharpe_threshold),
      defaulted_field("fitnessThreshold", &S::fitness_threshold),
      defaulted_field("minLongCount", &S::min_long_count), defaulted_field("minShortCount", &S::min_short_count));
}

// R only supplies its seed query type; the member pointers are into the SeedFlowRequest base that
// both flow requests inherit. decltype(R{}.seed_query) is unevaluated, so R's constructor does not
// run here.
template <class R>
constexpr auto seed_flow_fields() {
  using B = zyq::SeedFlowRequest<decltype(R{}.seed_query)>;
  using zyq::json::defaulted_field;
  using zyq::json::required_field;
  return std::make_tuple(
      required_field("strategyId", &B::strategy_id), required_field("datasetId", &B::dataset_id),
      required_field("region", &B::region), required_field("delay", &B::delay),
      required_field("universe", &B::universe), required_field("instrumentType", &B::instrument_type),
      required_field("neutralization", &B::neutralization), required_field("maxRun", &B::max_run),
      defaulted_field("seedQuery", &B::seed_query));
}
}  // namespace zyq::detail

template <>
struct zyq::json::RecordSpec<zyq::Step2SeedQuery> {
  static constexpr std::string_view name = "Step2SeedQuery";
  static constexpr auto fields = zyq::detail::seed_query_fields();
  // Returns the same step 2 defaults that Step2FlowRequest's constructor installs.
  static zyq::Step2SeedQuery initial() { return zyq::default_step2_seed_query(); }
};

template <>
struct zyq::json::RecordSpec<zyq::Step3SeedQuery> {
  static constexpr std::string_view name = "Step3SeedQuery";
  static constexpr auto fields = zyq::detail::seed_query_fields();
  // Returns the step 3 defaults, matching Step3FlowRequest's constructor.
  static zyq::Step3SeedQuery initial() { return zyq::default_step3_seed_query(); }
};

// Both flow specs take their fields from seed_flow_fields, so they accept exactly the same keys
// and differ only in the seed query type and its defaults.
template <>
struct zyq::json::RecordSpec<zyq::Step2FlowRequest> {
  static constexpr std::string_view name = "Step2FlowRequest";
  static constexpr auto fields = zyq::detail::seed_flow_fields<zyq::Step2FlowRequest>();
};

template <>
struct zyq::json::RecordSpec<zyq::Step3FlowRequest> {
  static constexpr std::string_view name = "Step3FlowRequest";
  static constexpr auto fields = zyq::detail::seed_flow_fields<zyq::Step3FlowRequest>();
};
