/*
 * Wraps each seed expression in 33 trade_when templates, one for each pair of entry and exit
 * condition, and pairs every result with its seeds' decays. Unlike step 2, repeated decays are
 * kept.
 */
#include "app_service/step3/step3_generator.h"

#include <map>
#include <vector>

#include "app_service/generation/text_rules.h"

namespace zyq {

const std::array<std::string_view, 11> kStep3EntryConditions{
    "ts_arg_max(volume, 5) == 0",
    "ts_corr(close, volume, 252) <= 0",
    "ts_mean(volume, 10) > ts_mean(volume, 60)",
    "group_rank(ts_std_dev(returns, 60), sector) > 0.7",
    "ts_zscore(returns, 60) > 2",
    "ts_std_dev(returns, 5) > ts_std_dev(returns, 20)",
    "ts_arg_max(close, 5) == 0",
    "ts_corr(close, volume, 5) > 0.3",
    "ts_corr(close, volume, 5) < 0.3",
    "ts_corr(close, volume, 20) > 0",
    "ts_regression(returns, ts_step(5), 5, lag = 0, rettype = 2) > 0"};

const std::array<std::string_view, 3> kStep3ExitConditions{
    "abs(returns) > 0.1", "-1", "days_from_last_change(ern3_pre_reptime) > 20"};

// Entry conditions are the outer loop and exit conditions the inner one, so the index is entry*3 +
// exit; e.g. the second entry with the third exit lands at index 5.
std::array<std::string, 33> step3_wrappers() {
  std::array<std::string, 33> out;
  std::size_t i = 0;
  for (auto entry : kStep3EntryConditions)
    for (auto exit : kStep3ExitConditions)
      out[i++] = "trade_when(" + std::string(entry) + ", EXPR, " + std::string(exit) + ")";
  return out;
}

const Step3DefaultStrategy step3_default{};

Result<SeedGenerationOutput> Step3DefaultStrategy::generate(const SeedGenerationInput& input) const {
  return step3_default_generate(input);
}

Result<SeedGenerationOutput> step3_default_generate(const SeedGenerationInput& input) {
  if (input.seeds.empty()) return make_error("step3 生成器至少需要一条 step2 alpha 输入");
  // Built once per call, not once per seed.
  const auto wrappers = step3_wrappers();
  // A vector rather than a set: two seeds with the same expression and decay 5 give each of their
  // 33 wraps decay 5 twice, while the map still orders the expressions by bytes.
  std::map<std::string, std::vector<std::int32_t>> decays;
  for (const auto& seed : input.seeds) {
    // Only seeds that are blank after trimming are skipped; the untrimmed expression is the one
    // inserted.
    if (trim_white_space(seed.expression).empty()) continue;
    for (const auto& wrapper : wrappers)
      decays[replace_all(wrapper, "EXPR", seed.expression)].push_back(seed.decay);
  }

  SeedGenerationOutput out{std::string(kStep3StrategyId), {}};
  for (const auto& [expression, list] : decays)
    for (auto d : list) out.expression_decays.emplace_back(expression, d);
  return out;
}

}  // namespace zyq
