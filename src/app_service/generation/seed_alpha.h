#pragma once
// A seed of steps 2 and 3 (one alpha of the local library) and the generator records
// that both seed-based steps share.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_service/generation/expression_strategy.h"

namespace zyq {

struct SeedAlpha {
  std::string alpha_id;
  std::string expression;
  std::optional<std::string> tag;  // carried, used by nothing downstream
  std::int32_t decay = 0;
};

struct SeedGenerationInput {
  std::vector<SeedAlpha> seeds;
};

using ExpressionDecay = std::pair<std::string, std::int32_t>;

struct SeedGenerationOutput {
  std::string strategy_id;
  // By expression in ascending byte order; for one expression in the step's decay order.
  std::vector<ExpressionDecay> expression_decays;
};

using SeedExpressionStrategy = ExpressionStrategy<SeedGenerationInput, SeedGenerationOutput>;

}  // namespace zyq
