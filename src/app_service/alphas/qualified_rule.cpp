/*
 * Builds both forms of the qualification rule. The record form is a set of predicates over
 * in-sample figures. The SQL form is condition text produced by one builder, either with
 * placeholders or with the thresholds written in, so the two SQL variants differ only in how the
 * thresholds arrive.
 */
#include "app_service/alphas/qualified_rule.h"

#include <utility>

#include "http/headers.h"

namespace zyq::alphas {
namespace {

// This mirrors turnover_percentage in SQL: a stored 0.35 becomes 35.0 while 35 stays 35. A row
// with neither column counts as 0, which then fails the minimum of 1.
constexpr const char* kTurnoverPercentSql =
    "CASE\n"
    "WHEN COALESCE(is_turnover, turnover, 0) <= 1\n"
    "THEN COALESCE(is_turnover, turnover, 0) * 100.0\n"
    "ELSE COALESCE(is_turnover, turnover, 0)\n"
    "END";

// The workspace derives the flag from the stored check list when a row is written.
constexpr const char* kBlockingCheckSql = "(has_blocking_check = 1)";

std::string condition_sql(const char* sharpe, const char* fitness, const char* min_turnover,
                          const char* max_turnover) {
  std::string sql;
  sql += "COALESCE(is_sharpe, sharpe, 0) >= ";
  sql += sharpe;
  sql += "\nAND COALESCE(is_fitness, fitness, 0) >= ";
  sql += fitness;
  // The lower turnover bound is appended before the upper one, so the placeholders run sharpe,
  // fitness, minimum turnover, maximum turnover, the order of kQualifiedAlphaConditionParams.
  for (const auto& [op, bound] : {std::pair{") >= ", min_turnover}, std::pair{") <= ", max_turnover}}) {
    sql += "\nAND (";
    sql += kTurnoverPercentSql;
    sql += op;
    sql += bound;
  }
  sql += "\nAND NOT ";
  sql += kBlockingCheckSql;
  return sql;
}

}  // namespace

double turnover_percentage(double turnover) { return turnover <= 1.0 ? turnover * 100.0 : turnover; }

bool check_blocks(const std::optional<std::string>& name, const std::optional<std::string>& result) {
  // For example, result "fail" named "self_correlation" does not block, while "FAIL" with no name
  // does.
  if (!result || !http::ascii_iequals(*result, "FAIL")) return false;
  return !name || !http::ascii_iequals(*name, "SELF_CORRELATION");
}

bool passes_in_sample_gate(const InSampleFigures& f) {
  if (!f.sharpe || !f.fitness || !f.turnover) return false;
  const double p = turnover_percentage(*f.turnover);
  // Written so that NaN fails every comparison.
  if (!(p >= kQualifiedMinTurnoverPercent && p <= kQualifiedMaxTurnoverPercent)) return false;
  return !f.has_blocking_check;
}

bool is_qualified_figures(const InSampleFigures& f) {
  return passes_in_sample_gate(f) && *f.sharpe >= kQualifiedMinSharpe &&
         *f.fitness >= kQualifiedMinFitness;
}

const std::string& qualified_alpha_condition_bound_sql() {
  // The text is built once, on first use, and the same reference is returned afterwards.
  static const std::string sql = condition_sql("?", "?", "?", "?");
  return sql;
}

const char* turnover_percentage_sql() { return kTurnoverPercentSql; }

const char* blocking_check_sql() { return kBlockingCheckSql; }

const std::string& qualified_alpha_condition_sql() {
  static const std::string sql = condition_sql("1.25", "1.0", "1.0", "70.0");
  return sql;
}

}  // namespace zyq::alphas
