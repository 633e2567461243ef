#pragma once
// The step-1 generator "step1_default": crosses every input made from a data set's
// fields with the fixed operator catalogue and templates. Pure: same input, same output.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_service/generation/expression_strategy.h"
#include "app_service/generation/text_block.h"
#include "wqb/dto/step_requests.h"

namespace zyq {

struct Step1Field {
  std::string id;
  std::string type;
};

struct Step1GenerationInput {
  std::vector<Step1Field> fields;
  Step1GeneratorConfig config;
};

struct GenerationOutput {
  std::string strategy_id;
  TextBlock expressions;  // ascending byte order, each once
  std::optional<std::vector<std::pair<std::string, std::int32_t>>> expression_decays;
  std::uint64_t matrix_field_count = 0;
  std::uint64_t vector_field_count = 0;
  std::uint64_t total_field_count = 0;
  std::uint64_t expression_count = 0;
};

inline constexpr std::string_view kStep1StrategyId = "step1_default";

class Step1DefaultStrategy final : public ExpressionStrategy<Step1GenerationInput, GenerationOutput> {
public:
  std::string_view id() const override { return kStep1StrategyId; }
  Result<GenerationOutput> generate(const Step1GenerationInput& input) const override;
};

extern const Step1DefaultStrategy step1_default;

Result<GenerationOutput> step1_default_generate(const Step1GenerationInput& input);

// Inputs of the fields of one kind ("matrix" or "vector"), in field order.
std::vector<std::string> collect_step1_field_inputs(std::span<const Step1Field> fields,
                                                    std::string_view kind);

std::vector<std::string> format_step1_window_variants(std::string_view op, std::string_view input);
std::vector<std::string> format_step1_param_variants(std::string_view op, std::string_view input,
                                                     std::string_view param,
                                                     std::span<const std::string_view> values);

}  // namespace zyq
