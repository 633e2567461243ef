#pragma once
// The step-2 generator "step2_default": wraps every seed expression in three group
// operators over five groupings.

#include <array>
#include <string_view>

#include "app_service/generation/seed_alpha.h"

namespace zyq {

inline constexpr std::string_view kStep2StrategyId = "step2_default";

// "EXPR" stands for the seed expression.
extern const std::array<std::string_view, 15> kStep2Wrappers;

class Step2DefaultStrategy final : public SeedExpressionStrategy {
public:
  std::string_view id() const override { return kStep2StrategyId; }
  Result<SeedGenerationOutput> generate(const SeedGenerationInput& input) const override;
};

extern const Step2DefaultStrategy step2_default;

// One pair per distinct (expression, decay), decays ascending within an expression.
Result<SeedGenerationOutput> step2_default_generate(const SeedGenerationInput& input);

}  // namespace zyq
