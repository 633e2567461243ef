/*
 * Holds the fixed step-1 generation catalogue: the operator list, the operators that take an extra
 * parameter along with its candidate values, how each operator is rendered, and the expression
 * templates with their placeholder tokens. All the data live in constexpr arrays handed out as
 * spans over static storage.
 */
#include "app_service/step1/step1_catalogue.h"

namespace zyq {
namespace {

// The declared size must equal the number of names. Fewer initialisers would pad the array with
// empty string_views, and more would not compile.
constexpr std::array<std::string_view, 34> kOperators{
    "log",           "reverse",         "rank",        "zscore",
    "log_diff",      "quantile",        "scale_down",  "ts_rank",
    "ts_zscore",     "ts_delta",        "ts_sum",      "ts_product",
    "ts_ir",         "ts_std_dev",      "ts_mean",     "ts_min_diff",
    "ts_returns",    "ts_scale",        "ts_kurtosis", "ts_moment",
    "ts_entropy",    "ts_min_max_cps",  "ts_min_max_diff", "inst_tvr",
    "sigmoid",       "ts_decay_exp_window", "ts_percentage", "vector_neut",
    "vector_proj",   "signed_power",    "group_neutralize", "group_rank",
    "group_normalize", "group_zscore"};

// Values are kept as text so they go into expressions exactly as written; "0.5" never passes
// through double formatting.
constexpr std::array<std::string_view, 3> kMomentValues{"2", "3", "4"};
constexpr std::array<std::string_view, 1> kEntropyValues{"10"};
constexpr std::array<std::string_view, 1> kDecayExpValues{"0.5"};
constexpr std::array<std::string_view, 3> kPercentageValues{"0.2", "0.5", "0.8"};

// Multi-line templates: a line break, each line indented by four blanks and ended by a
// line break, then four closing blanks. The blanks reach BRAIN as they are.
constexpr std::string_view kTemplate7 =
    "\n"
    "    my_group = market;\n"
    "    my_group2 = bucket(rank(cap),range='0,1,0.1');\n"
    "    alpha=rank(group_rank(ts_decay_linear(volume/ts_sum(volume,252),10),my_group)"
    "*group_rank(ts_rank(FIELD, 22),my_group)*group_rank(-ts_delta(close,5),my_group));\n"
    "    trade_when(volume>adv20,group_neutralize(alpha,my_group2),-1)\n"
    "    ";
constexpr std::string_view kTemplate8 =
    "\n"
    "    ts_mean(FIELD, 252) / ts_std_dev(FIELD, 252)\n"
    "    ";
constexpr std::string_view kTemplate14 =
    "\n"
    "    residual = ts_regression(ts_zscore(ts_mean(FIELD, 252),500), "
    "ts_zscore(ts_std_dev(FIELD, 252), 500), 500);\n"
    "    residual/ts_std_dev(residual, 500)\n"
    "    ";

// Each entry pairs a template with the token to replace: most use FIELD, and the 9th to 11th use
// {field}. The named multi-line templates sit at the 7th, 8th and 14th positions, matching their
// names.
constexpr std::array<Step1Template, 14> kTemplates{{
    {"divide(rank(FIELD), rank(returns))", "FIELD"},
    {"signed_power(FIELD, 0.5)", "FIELD"},
    {"signed_power(FIELD, 2)", "FIELD"},
    {"hump(zscore(FIELD), hump=0.01)", "FIELD"},
    {"last_diff_value(FIELD, 22)", "FIELD"},
    {"ts_regression(FIELD, returns, 252, lag=0, rettype=0)", "FIELD"},
    {kTemplate7, "FIELD"},
    {kTemplate8, "FIELD"},
    {"ts_mean({field}, 252) + ts_std_dev({field}, 252)", "{field}"},
    {"ts_mean({field}, 22) + ts_std_dev({field}, 22)", "{field}"},
    {"ts_mean({field}, 22) * ts_std_dev({field}, 22)", "{field}"},
    {"ts_regression(ts_zscore(ts_mean(FIELD, 252),500), ts_zscore(ts_std_dev(FIELD, 252),500),500)",
     "FIELD"},
    {"1 / ts_std_dev(ts_regression(ts_zscore(ts_mean(FIELD, 252),500), "
     "ts_zscore(ts_std_dev(FIELD, 252),500),500), 500)",
     "FIELD"},
    {kTemplate14, "FIELD"},
}};

}  // namespace

std::span<const std::string_view> step1_operator_catalogue() { return kOperators; }

// Operators without a parameter get an empty name, and step1_rendering relies on that empty name.
Step1Parameter step1_parameter(std::string_view op) {
  if (op == "ts_moment") return {"k", kMomentValues};
  if (op == "ts_entropy") return {"buckets", kEntropyValues};
  if (op == "ts_percentage") return {"percentage", kPercentageValues};
  if (op == "ts_decay_exp_window") return {"factor", kDecayExpValues};
  return {};
}

// The order of the checks matters: the four parameterised operators all start with "ts_" and must
// be caught before the prefix test makes them Windowed. For example, ts_moment gives
// Parameterised, ts_rank gives Windowed, inst_tvr is Windowed only through its explicit check,
// group_rank gives Grouped, and log falls through to Plain.
Step1Rendering step1_rendering(std::string_view op) {
  if (op == "rank") return Step1Rendering::Plain;
  if (op == "ts_mean" || op == "inst_tvr") return Step1Rendering::Windowed;
  if (!step1_parameter(op).name.empty()) return Step1Rendering::Parameterised;
  if (op.starts_with("ts_")) return Step1Rendering::Windowed;
  if (op.starts_with("group_")) return Step1Rendering::Grouped;
  if (op == "signed_power") return Step1Rendering::SignedPower;
  return Step1Rendering::Plain;
}

std::span<const Step1Template> step1_templates() { return kTemplates; }

}  // namespace zyq
