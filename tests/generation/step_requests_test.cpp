/*
 * Covers reading step 1, 2 and 3 flow requests from JSON objects and positional arrays, and the
 * validation that runs afterwards. Reading fills defaults for absent keys, ignores unknown keys
 * and reports a single error message, which is compared word for word. The validate_step*_request
 * functions then check required text fields in a fixed order, treating whitespace-only values as
 * empty.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_service/generation/step_request_validation.h"
#include "wqb/dto/step_requests.h"

namespace zyq {
namespace {

using nlohmann::json;

// A complete step-1 object with an empty datasetId and two keys, generationMode and
// customTemplateConfig, that the reader must ignore.
json step1_json() {
  return json::parse(R"({"strategyId":"step1_default","datasetId":"","region":"USA","delay":1,
    "universe":"TOP3000","instrumentType":"EQUITY","neutralization":"SUBINDUSTRY","maxRun":100,
    "generationMode":"x","customTemplateConfig":{"a":[1]}})");
}

json step2_json() {
  auto j = step1_json();
  j.erase("generationMode");
  j["strategyId"] = "step2_default";
  j["decay"] = 3;
  j["search"] = "ignored";
  return j;
}

// Reduces a result to "ok" or its error message, so each case compares a single string.
std::string step1_error(const json& j) {
  auto r = deserialize_step1_flow_request(j);
  return r.ok() ? std::string("ok") : r.error().message();
}

// With no decay and no step1Config, decay defaults to 5 and the config matches
// default_step1_generator_config.
TEST(StepRequests, Step1DefaultsAndIgnoredKeys) {
  auto r = deserialize_step1_flow_request(step1_json());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->decay, 5);
  EXPECT_FALSE(r->search.has_value());
  EXPECT_EQ(r->max_run, 100u);
  const auto d = default_step1_generator_config();
  EXPECT_EQ(r->step1_config.ts_windows, d.ts_windows);
  EXPECT_EQ(d.basic_ops.size(), 14u);
  EXPECT_EQ(d.ts_ops.size(), 16u);
  EXPECT_EQ(d.decay, 5);

  // A null search reads as absent, and an explicit decay replaces the default.
  auto j = step1_json();
  j["search"] = nullptr;
  j["decay"] = 7;
  auto r2 = deserialize_step1_flow_request(j);
  ASSERT_TRUE(r2.ok());
  EXPECT_FALSE(r2->search.has_value());
  EXPECT_EQ(r2->decay, 7);
}

TEST(StepRequests, Step1ReadingFailures) {
  struct Case { const char* key; json value; const char* error; };
  // Numbers must already have the exact type. 5.0 and 1e0 are rejected as floats even though they
  // are whole, -1 fails u64, 2^32 fails i32, and null fails wherever a value is required.
  const std::vector<Case> cases{
      {"maxRun", -1, "invalid value: integer `-1`, expected u64"},
      {"maxRun", 5.0, "invalid type: floating point `5.0`, expected u64"},
      {"delay", 1e0, "invalid type: floating point `1.0`, expected i32"},
      {"delay", 4294967296LL, "invalid value: integer `4294967296`, expected i32"},
      {"region", nullptr, "invalid type: null, expected a string"},
      {"step1Config", nullptr, "invalid type: null, expected struct Step1GeneratorConfig"},
      {"step1Config", json::object(), "missing field `backfillDays`"},
      {"search", 5, "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto j = step1_json();
    j[c.key] = c.value;
    EXPECT_EQ(step1_error(j), c.error) << c.key;
  }
  // Missing keys are reported only when every present key reads cleanly. With two keys missing,
  // neutralization is the one named.
  auto missing = step1_json();
  missing.erase("maxRun");
  missing.erase("neutralization");
  EXPECT_EQ(step1_error(missing), "missing field `neutralization`");
  missing["region"] = 3;  // a wrong type wins over a missing key
  EXPECT_EQ(step1_error(missing), "invalid type: integer `3`, expected a string");
  // A bare string is rejected as a whole.
  EXPECT_EQ(step1_error(json("x")), "invalid type: string \"x\", expected struct Step1FlowRequest");
}

// The positional form takes fields in declaration order: strategy id, dataset, region, delay,
// universe, instrument type, neutralization, max run, search, decay, step1Config. Nine elements
// suffice, with the trailing ones defaulting.
TEST(StepRequests, ArrayForm) {
  const json nine = json::parse(R"(["s","d","USA",1,"TOP3000","EQUITY","N",10,null])");
  auto r = deserialize_step1_flow_request(nine);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->neutralization, "N");
  EXPECT_EQ(r->decay, 5);
  auto eight = nine;
  eight.erase(8);
  // The message names the full 11 fields even though 9 are accepted.
  EXPECT_EQ(step1_error(eight), "invalid length 8, expected struct Step1FlowRequest with 11 elements");
  auto twelve = nine;
  // Appends decay, a positional generator config and one extra element, for 12 in all.
  for (json v : {json(5), json::parse(R"([120,4,[5],["log"],[],[],[],false,true,7])"), json(1)}) twelve.push_back(v);
  EXPECT_EQ(step1_error(twelve), "invalid length 12, expected fewer elements in array");

  // Dropping the extra element leaves a complete 11-element array. Its config's decay (7) and
  // include_decay_output take the array's values.
  twelve.erase(11);
  auto eleven = deserialize_step1_flow_request(twelve);
  ASSERT_TRUE(eleven.ok()) << eleven.error().message();
  EXPECT_TRUE(eleven->step1_config.include_decay_output);
  EXPECT_EQ(eleven->step1_config.decay, 7);

  // Eight elements are enough for step 2, and its seed query falls back to the step-2 defaults.
  auto seeds = deserialize_step2_flow_request(json::parse(R"(["s","d","USA",1,"TOP3000","EQUITY","N",10])"));
  ASSERT_TRUE(seeds.ok());
  EXPECT_EQ(seeds->seed_query.sharpe_threshold, 0.75);
  auto short_seed = deserialize_step3_flow_request(json::parse(R"(["s"])"));
  ASSERT_FALSE(short_seed.ok());
  EXPECT_EQ(short_seed.error().message(), "invalid length 1, expected struct Step3FlowRequest with 9 elements");
}

// An absent seedQuery takes the step's defaults, with tags built from dataset and region. A
// partial object fills only its missing keys, and a null key inside it reads as absent.
TEST(StepRequests, SeedQueriesTakeTheStepDefaults) {
  auto j = step2_json();
  auto plain = deserialize_step2_flow_request(j);
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_EQ(plain->seed_query.tags, (std::vector<std::string>{"analyst4_usa_1step", "analyst4_USA_step1"}));
  EXPECT_EQ(plain->seed_query.status, "UNSUBMITTED");

  j["seedQuery"] = json::parse(R"({"sharpeThreshold":1,"minLongCount":-3,"dateCreatedGte":null})");
  auto partial = deserialize_step2_flow_request(j);
  ASSERT_TRUE(partial.ok()) << partial.error().message();
  EXPECT_EQ(partial->seed_query.sharpe_threshold, 1.0);
  EXPECT_EQ(partial->seed_query.fitness_threshold, 0.5);
  EXPECT_EQ(partial->seed_query.min_long_count, -3);
  EXPECT_FALSE(partial->seed_query.date_created_gte.has_value());

  // The same empty object read as step 3 yields step-3 defaults, which are stricter and use step-2
  // output tags.
  j["seedQuery"] = json::object();
  auto three = deserialize_step3_flow_request(j);
  ASSERT_TRUE(three.ok());
  EXPECT_EQ(three->seed_query.sharpe_threshold, 1.0);
  EXPECT_EQ(three->seed_query.fitness_threshold, 0.75);
  EXPECT_EQ(three->seed_query.tags, (std::vector<std::string>{"analyst4_usa_2step", "analyst4_USA_step2"}));

  // A null seedQuery itself is rejected, unlike a null key inside it.
  j["seedQuery"] = nullptr;
  auto null_query = deserialize_step2_flow_request(j);
  ASSERT_FALSE(null_query.ok());
  EXPECT_EQ(null_query.error().message(), "invalid type: null, expected struct Step2SeedQuery");
  // Counts must be integers, so 1.5 fails.
  j["seedQuery"] = json::parse(R"({"minShortCount":1.5})");
  EXPECT_FALSE(deserialize_step2_flow_request(j).ok());
}

TEST(StepRequests, ValidationOrderAndTrimming) {
  auto base = *deserialize_step1_flow_request(step1_json());
  struct Case { void (*change)(Step1FlowRequest&); const char* message; };
  // The fixed order of checks is max_run, region, strategy_id, universe, instrument_type,
  // neutralization. The third case blanks two fields and only strategy_id is reported. The region
  // case shows that tabs and the ideographic space U+3000 count as blank.
  const std::vector<Case> cases{
      {[](Step1FlowRequest& r) { r.max_run = 0; }, "step1 max_run 必须大于 0"},
      {[](Step1FlowRequest& r) { r.region = " \t\u3000"; }, "step1 region 不能为空"},
      {[](Step1FlowRequest& r) { r.strategy_id = ""; r.neutralization = ""; }, "step1 strategy_id 不能为空"},
      {[](Step1FlowRequest& r) { r.universe = "\n"; }, "step1 universe 不能为空"},
      {[](Step1FlowRequest& r) { r.instrument_type = ""; }, "step1 instrument_type 不能为空"},
      {[](Step1FlowRequest& r) { r.neutralization = " "; }, "step1 neutralization 不能为空"},
  };
  for (const auto& c : cases) {
    auto r = base;
    c.change(r);
    auto st = validate_step1_request(r);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), c.message);
  }
  // Padding passes validation, and dataset_id is not among the required fields.
  base.region = " USA ";
  base.dataset_id = "  ";
  EXPECT_TRUE(validate_step1_request(base).ok());

  // Steps 2 and 3 report with their own step name.
  auto two = *deserialize_step2_flow_request(step2_json());
  two.max_run = 0;
  EXPECT_EQ(validate_step2_request(two).error().message(), "step2 max_run 必须大于 0");
  auto three = *deserialize_step3_flow_request(step2_json());
  three.strategy_id = " ";
  EXPECT_EQ(validate_step3_request(three).error().message(), "step3 strategy_id 不能为空");
}

}  // namespace
}  // namespace zyq
