#include "app_service/step1/step1_generator.h"

#include "app_service/generation/text_rules.h"
#include "app_service/generation/text_sort.h"
#include "app_service/step1/step1_catalogue.h"

namespace zyq {

const Step1DefaultStrategy step1_default{};

Result<GenerationOutput> Step1DefaultStrategy::generate(const Step1GenerationInput& input) const {
  return step1_default_generate(input);
}

namespace {

// Builds "a(b, c...)"-style texts without a format parser in the hot loop.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t n = 0;
  for (auto p : parts) n += p.size();
  std::string s;
  s.reserve(n);
  for (auto p : parts) s.append(p);
  return s;
}

void append_windows(std::string_view op, std::string_view x, std::vector<std::string>& out) {
  for (auto w : kStep1Windows) out.push_back(concat({op, "(", x, ", ", w, ")"}));
}

void append_params(std::string_view op, std::string_view x, std::string_view param,
                   std::span<const std::string_view> values, std::vector<std::string>& out) {
  for (auto w : kStep1ParamWindows)
    for (auto v : values) out.push_back(concat({op, "(", x, ", ", w, ", ", param, "=", v, ")"}));
}

}  // namespace

std::vector<std::string> format_step1_window_variants(std::string_view op, std::string_view input) {
  std::vector<std::string> out;
  append_windows(op, input, out);
  return out;
}

std::vector<std::string> format_step1_param_variants(std::string_view op, std::string_view input,
                                                     std::string_view param,
                                                     std::span<const std::string_view> values) {
  std::vector<std::string> out;
  append_params(op, input, param, values, out);
  return out;
}

std::vector<std::string> collect_step1_field_inputs(std::span<const Step1Field> fields,
                                                    std::string_view kind) {
  std::vector<std::string> inputs;
  const bool matrix = kind == "matrix";
  if (!matrix && kind != "vector") return inputs;
  const std::string_view type = matrix ? "MATRIX" : "VECTOR";
  const std::string backfill = std::to_string(kStep1BackfillDays);
  const std::string stddev = std::to_string(kStep1WinsorizeStd);
  for (const auto& f : fields) {
    if (f.type != type) continue;
    const std::string_view id = trim_white_space(f.id);
    if (id.empty()) continue;
    if (matrix) {
      inputs.push_back(concat({"winsorize(ts_backfill(", id, ", ", backfill, "), std=", stddev, ")"}));
    } else {
      for (auto op : kStep1VectorOperators) inputs.push_back(concat({op, "(", id, ")"}));
    }
  }
  return inputs;
}

void append_step1_input_expressions(std::string_view x, std::vector<std::string>& out) {
  out.emplace_back(x);
  const bool has_rank = x.find("rank") != std::string_view::npos;
  const bool has_totassets_mean = x.find("anl4_totassets_mean") != std::string_view::npos;
  for (auto op : step1_operator_catalogue()) {
    if (op == "rank" && has_rank) continue;
    if (op == "ts_mean" && has_totassets_mean) continue;
    switch (step1_rendering(op)) {
      case Step1Rendering::Plain:
        out.push_back(concat({op, "(", x, ")"}));
        break;
      case Step1Rendering::Windowed:
        append_windows(op, x, out);
        break;
      case Step1Rendering::Parameterised: {
        const auto p = step1_parameter(op);
        append_params(op, x, p.name, p.values, out);
        break;
      }
      case Step1Rendering::Grouped:
        for (auto g : kStep1Groupings) out.push_back(concat({op, "(", x, ",densify(", g, "))"}));
        break;
      case Step1Rendering::SignedPower:
        out.push_back(concat({"signed_power(", x, ", 2)"}));
        break;
    }
  }
  for (const auto& t : step1_templates()) out.push_back(replace_all(t.text, t.placeholder, x));
}

Result<GenerationOutput> step1_default_generate(const Step1GenerationInput& input) {
  if (input.fields.empty()) return make_error("step1 生成器至少需要一个数据字段");

  GenerationOutput out;
  out.strategy_id = std::string(kStep1StrategyId);
  out.total_field_count = input.fields.size();
  for (const auto& f : input.fields) {
    if (f.type == "MATRIX") ++out.matrix_field_count;
    if (f.type == "VECTOR") ++out.vector_field_count;
  }

  std::vector<std::string> inputs = collect_step1_field_inputs(input.fields, "matrix");
  for (auto& v : collect_step1_field_inputs(input.fields, "vector")) inputs.push_back(std::move(v));

  // Sorting once and dropping repeats gives the members of an ordered set, in its
  // order, without a node per text.
  std::vector<std::string>& exprs = out.expressions;
  exprs.reserve(inputs.size() * 221);
  for (const auto& x : inputs) append_step1_input_expressions(x, exprs);
  sort_unique_texts(exprs);

  if (input.config.include_decay_output) {
    auto& pairs = out.expression_decays.emplace();
    pairs.reserve(exprs.size());
    for (const auto& e : exprs) pairs.emplace_back(e, input.config.decay);
  }
  out.expression_count = exprs.size();
  return out;
}

}  // namespace zyq
