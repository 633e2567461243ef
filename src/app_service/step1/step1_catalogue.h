#pragma once
// The fixed catalogue of the step-1 generator: 34 operators, their windows, parameters
// and groupings, and the 14 per-input templates. The generator settings of a request do
// not change any of it.

#include <array>
#include <span>
#include <string_view>

namespace zyq {

enum class Step1Rendering { Plain, Windowed, Parameterised, Grouped, SignedPower };

struct Step1Parameter {
  std::string_view name;
  std::span<const std::string_view> values;
};

inline constexpr std::string_view kStep1MatrixInputFormat = "winsorize(ts_backfill({}, {}), std={})";
inline constexpr int kStep1BackfillDays = 120;
inline constexpr int kStep1WinsorizeStd = 4;
inline constexpr std::array<std::string_view, 2> kStep1VectorOperators{"vec_avg", "vec_sum"};

// Windows of the windowed rendering (122 here, not 120) and of the parameterised one.
inline constexpr std::array<std::string_view, 9> kStep1Windows{"3",   "5",   "11",  "22",  "66",
                                                               "122", "252", "504", "1008"};
inline constexpr std::array<std::string_view, 5> kStep1ParamWindows{"5", "22", "66", "120", "240"};
inline constexpr std::array<std::string_view, 5> kStep1Groupings{"market", "sector", "industry",
                                                                 "subindustry", "country"};

std::span<const std::string_view> step1_operator_catalogue();

// How an operator is rendered follows from its name alone.
Step1Rendering step1_rendering(std::string_view op);

// The parameter of a parameterised operator; an empty name for the others.
Step1Parameter step1_parameter(std::string_view op);

// The 14 per-input templates with their placeholder ("FIELD" or "{field}").
struct Step1Template {
  std::string_view text;
  std::string_view placeholder;
};
std::span<const Step1Template> step1_templates();

}  // namespace zyq
