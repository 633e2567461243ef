#pragma once
// The step-3 generator "step3_default": puts every seed expression under one of eleven
// entry conditions and one of three exit conditions of a trade_when.

#include <array>
#include <string>
#include <string_view>

#include "app_service/generation/seed_alpha.h"

namespace zyq {

inline constexpr std::string_view kStep3StrategyId = "step3_default";

extern const std::array<std::string_view, 11> kStep3EntryConditions;
extern const std::array<std::string_view, 3> kStep3ExitConditions;

// The 33 templates, entry conditions outer and exit conditions inner; "EXPR" stands for
// the seed expression.
std::array<std::string, 33> step3_wrappers();

class Step3DefaultStrategy final : public SeedExpressionStrategy {
public:
  std::string_view id() const override { return kStep3StrategyId; }
  Result<SeedGenerationOutput> generate(const SeedGenerationInput& input) const override;
};

extern const Step3DefaultStrategy step3_default;

// Seeds with a blank expression are skipped; every other seed adds its decay to each of
// its 33 expressions, repeats included, in seed order.
Result<SeedGenerationOutput> step3_default_generate(const SeedGenerationInput& input);

}  // namespace zyq
