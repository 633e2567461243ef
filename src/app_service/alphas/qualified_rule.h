#pragma once
// The one rule that makes an alpha "qualified", shared by the step runs, the local
// library, the qualified-alpha check and the statistics. It comes in a record form
// (on BRAIN's in-sample block, ASCII case-insensitive check comparison) and an SQL form
// (on stored `alphas` rows: in-sample column, else main column, else 0; the checks by the
// row's `has_blocking_check`, which compares the stored check texts exactly). Where the
// two can disagree each caller keeps its own form.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zyq::alphas {

inline constexpr double kQualifiedMinSharpe = 1.25;
inline constexpr double kQualifiedMinFitness = 1.0;
inline constexpr double kQualifiedMinTurnoverPercent = 1.0;
inline constexpr double kQualifiedMaxTurnoverPercent = 70.0;

// BRAIN sends turnover as a fraction or, for some alphas, already as a percentage.
double turnover_percentage(double turnover);

// A failing check blocks unless it is the self-correlation check (which the
// qualified-alpha check judges on its own). A check without a result never blocks.
bool check_blocks(const std::optional<std::string>& name, const std::optional<std::string>& result);

// In-sample figures as the record form reads them.
struct InSampleFigures {
  std::optional<double> sharpe;
  std::optional<double> fitness;
  std::optional<double> turnover;
  bool has_blocking_check = false;
};

// The gate shared by the rule and the colour: all three figures present, the turnover
// percentage within [1, 70] and no blocking check.
bool passes_in_sample_gate(const InSampleFigures& figures);
bool is_qualified_figures(const InSampleFigures& figures);

// SQL form with four unnumbered placeholders, bound in order to
// kQualifiedAlphaConditionParams. The caller embeds it among its own clauses.
const std::string& qualified_alpha_condition_bound_sql();
inline constexpr std::array<double, 4> kQualifiedAlphaConditionParams = {
    kQualifiedMinSharpe, kQualifiedMinFitness, kQualifiedMinTurnoverPercent,
    kQualifiedMaxTurnoverPercent};

// SQL form with the thresholds written into the text, for statements that number
// their own parameters.
const std::string& qualified_alpha_condition_sql();

// Parts of the SQL form for statements that report them one by one (the statistics'
// blockers): the turnover percentage of a row, and whether it has a blocking check.
const char* turnover_percentage_sql();
const char* blocking_check_sql();

}  // namespace zyq::alphas
