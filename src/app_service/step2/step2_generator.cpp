/*
 * Wraps each seed expression in 15 group templates (three operators over five groupings) and pairs
 * every result with the decays of the seeds that produced it.
 */
#include "app_service/step2/step2_generator.h"

#include <map>
#include <set>

#include "app_service/generation/text_rules.h"

namespace zyq {

const std::array<std::string_view, 15> kStep2Wrappers{
    "group_neutralize(EXPR,densify(market))", "group_neutralize(EXPR,densify(sector))",
    "group_neutralize(EXPR,densify(industry))", "group_neutralize(EXPR,densify(subindustry))",
    "group_neutralize(EXPR,densify(country))", "group_rank(EXPR,densify(market))",
    "group_rank(EXPR,densify(sector))", "group_rank(EXPR,densify(industry))",
    "group_rank(EXPR,densify(subindustry))", "group_rank(EXPR,densify(country))",
    "group_zscore(EXPR,densify(market))", "group_zscore(EXPR,densify(sector))",
    "group_zscore(EXPR,densify(industry))", "group_zscore(EXPR,densify(subindustry))",
    "group_zscore(EXPR,densify(country))"};

const Step2DefaultStrategy step2_default{};

Result<SeedGenerationOutput> Step2DefaultStrategy::generate(const SeedGenerationInput& input) const {
  return step2_default_generate(input);
}

Result<SeedGenerationOutput> step2_default_generate(const SeedGenerationInput& input) {
  // Blank seed expressions are wrapped like any other here; only an empty seed list fails.
  if (input.seeds.empty()) return make_error("step2 生成器至少需要一条 step1 alpha 输入");
  // A map of sets drops repeated (expression, decay) pairs and orders expressions by bytes and
  // decays ascending; e.g. expression a seeded with decays 4 and 2 yields each of its 15 wraps
  // twice, decay 2 first.
  std::map<std::string, std::set<std::int32_t>> decays;
  for (const auto& seed : input.seeds)
    for (auto wrapper : kStep2Wrappers) decays[replace_all(wrapper, "EXPR", seed.expression)].insert(seed.decay);

  SeedGenerationOutput out{std::string(kStep2StrategyId), {}};
  for (const auto& [expression, set] : decays)
    for (auto d : set) out.expression_decays.emplace_back(expression, d);
  return out;
}

}  // namespace zyq
