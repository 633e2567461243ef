#include "app_service/stats/stats_dashboard.h"

#include <array>
#include <chrono>

#include "app_service/alphas/qualified_rule.h"
#include "app_service/generation/strict_columns.h"
#include "storage/db/encrypted_db.h"
#include "storage/db/timestamp.h"
#include "storage/db/transaction.h"

namespace zyq::stats {
namespace {

using alphas::blocking_check_sql;
using alphas::qualified_alpha_condition_sql;
using alphas::turnover_percentage_sql;

// One pass over `alphas`: one row of twelve counts. The creation times are compared as
// instants: BRAIN writes them with its own offset (-05:00, -04:00), the cutoff is UTC,
// and texts with different offsets (or a blank for "T") do not sort as time does.
//
// Every column read is in idx_alphas_stats_overview, so the pass reads that index's narrow
// records, not the rows; the per-row values are cheap enough to flatten into each count.
const std::string& overview_sql() {
  static const std::string sql = [] {
    std::string s;
    s += "WITH alpha_flags AS NOT MATERIALIZED (\nSELECT\n";
    s += "COALESCE(date_submitted, '') AS date_submitted_value,\n";
    s += "COALESCE(date_created, '') AS date_created_value,\n";
    s += "COALESCE(submission_override, 0) AS submission_override_value,\n";
    s += "self_correlation,\n";
    s += "COALESCE(is_sharpe, sharpe, 0) AS sharpe_value,\n";
    s += "COALESCE(is_fitness, fitness, 0) AS fitness_value,\n";
    s += "(";
    s += turnover_percentage_sql();
    s += ") AS turnover_value,\n";
    s += "CASE WHEN ";
    s += blocking_check_sql();
    s += " THEN 1 ELSE 0 END AS has_failed_non_self_corr_checks,\n";
    s += "CASE WHEN ";
    s += qualified_alpha_condition_sql();
    s += " THEN 1 ELSE 0 END AS qualified_flag\n";
    s += "FROM alphas\n)\n";
    const char* pool = "date_submitted_value = '' AND qualified_flag = 1";
    const std::array<std::string, 11> counted = {
        "qualified_flag = 1",
        pool,
        std::string(pool) + " AND self_correlation IS NOT NULL",
        std::string(pool) +
            " AND ((self_correlation IS NOT NULL AND self_correlation < ?1) OR "
            "submission_override_value = 1)",
        "date_submitted_value <> ''",
        "julianday(date_created_value) >= julianday(?2)",
        "sharpe_value < ?3",
        "fitness_value < ?4",
        "turnover_value < ?5 OR turnover_value > ?6",
        "has_failed_non_self_corr_checks = 1",
        "self_correlation IS NOT NULL AND self_correlation >= ?7",
    };
    s += "SELECT\nCOUNT(1) AS total_alphas";
    for (const auto& condition : counted) {
      s += ",\nCOALESCE(SUM(CASE WHEN ";
      s += condition;
      s += " THEN 1 ELSE 0 END), 0)";
    }
    s += "\nFROM alpha_flags";
    return s;
  }();
  return sql;
}

constexpr std::array<const char*, 5> kBlockerLabels = {
    "Sharpe 不足", "Fitness 不足", "Turnover 不合适", "Checks 失败", "Self Corr 过高"};

struct OverviewCounts {
  StatsOverview overview;
  std::array<std::uint64_t, 5> blockers{};
};

Result<OverviewCounts> load_overview(DbConnection& db, const std::string& cutoff) {
  ZYQ_TRY(auto stmt, db.prepare(overview_sql()));
  stmt.bind_double(1, kSubmittableMaxSelfCorrelation)
      .bind_text_in_place(2, cutoff)
      .bind_double(3, alphas::kQualifiedMinSharpe)
      .bind_double(4, alphas::kQualifiedMinFitness)
      .bind_double(5, alphas::kQualifiedMinTurnoverPercent)
      .bind_double(6, alphas::kQualifiedMaxTurnoverPercent)
      .bind_double(7, kSubmittableMaxSelfCorrelation);
  ZYQ_TRY(bool has_row, stmt.step());
  if (!has_row) return make_error("Query returned no rows: statistics overview");
  std::array<std::uint64_t, 12> c{};
  for (int i = 0; i < 12; ++i) {
    ZYQ_TRY(std::int64_t v, strict_int64(stmt, i));
    c[static_cast<std::size_t>(i)] = v < 0 ? 0 : static_cast<std::uint64_t>(v);
  }
  OverviewCounts out;
  out.overview = {c[0], c[1], c[2], c[3], c[4], c[5], c[6]};
  out.blockers = {c[7], c[8], c[9], c[10], c[11]};
  return out;
}

// Tags end in the step ("fundamental6_usa_1step", "Analyst4_STEP2") and begin with the
// data set; the underscore is literal in the patterns, tested in this order.
struct StagePattern {
  const char* like;
  const char* label;
  const char* rank;
};
constexpr StagePattern kStagePatterns[] = {
    {"%\\_1step", "'STEP1'", "1"}, {"%\\_step1", "'STEP1'", "1"}, {"%\\_2step", "'STEP2'", "2"},
    {"%\\_step2", "'STEP2'", "2"}, {"%\\_3step", "'STEP3'", "3"}, {"%\\_step3", "'STEP3'", "3"},
};

// The stage label ("'STEP1'" ... "'OTHER'") or its rank (1 ... 9) of a row's tag.
std::string stage_case_sql(const char* StagePattern::*value, const char* otherwise) {
  std::string s = "CASE\n";
  for (const auto& p : kStagePatterns) {
    s += "WHEN LOWER(COALESCE(tag, '')) LIKE '";
    s += p.like;
    s += "' ESCAPE '\\' THEN ";
    s += p.*value;
    s += "\n";
  }
  s += "ELSE ";
  s += otherwise;
  s += "\nEND";
  return s;
}

constexpr const char* kDatasetSql =
    "CASE WHEN INSTR(COALESCE(tag, ''), '_') > 0\n"
    "THEN SUBSTR(COALESCE(tag, ''), 1, INSTR(COALESCE(tag, ''), '_') - 1)\n"
    "ELSE 'UNSET' END";

// The rows are counted per stored combination of tag and settings first: that pass streams
// through idx_alphas_stats_parameters in its order, without a sort, and the few thousand
// combinations are then labelled and merged into the reported groups.
const std::string& parameter_performance_sql() {
  static const std::string sql = [] {
    const char* stored = "tag, region, delay, universe, neutralization";
    const std::string values[] = {
        stage_case_sql(&StagePattern::label, "'OTHER'"),
        kDatasetSql,
        "UPPER(COALESCE(region, 'UNSET'))",
        "COALESCE(delay, 0)",
        "UPPER(COALESCE(universe, 'UNSET'))",
        "UPPER(COALESCE(neutralization, 'UNSET'))",
    };
    const char* names[] = {"stage_label", "dataset_id", "region",
                           "delay",       "universe",   "neutralization"};
    std::string groups;
    for (std::size_t i = 0; i < 6; ++i) groups += std::string(i ? ", " : "") + names[i];
    std::string s = "WITH stored_groups AS MATERIALIZED (\nSELECT ";
    s += stored;
    s += ",\nCOUNT(1) AS stored_total,\nSUM(CASE WHEN ";
    s += qualified_alpha_condition_sql();
    s += " THEN 1 ELSE 0 END) AS stored_qualified\n";
    s += "FROM alphas\nGROUP BY ";
    s += stored;
    s += "\n),\nalpha_groups AS MATERIALIZED (\nSELECT\n";
    for (std::size_t i = 0; i < 6; ++i) s += values[i] + " AS " + names[i] + ",\n";
    s += stage_case_sql(&StagePattern::rank, "9") + " AS stage_rank,\n";
    s += "stored_total,\nstored_qualified\nFROM stored_groups\n)\n";
    s += "SELECT " + groups + ",\n";
    s += "SUM(stored_total) AS total_count,\nSUM(stored_qualified) AS qualified_count\n";
    s += "FROM alpha_groups\nGROUP BY " + groups + "\n";
    s += "ORDER BY MIN(stage_rank),\nqualified_count DESC,\n";
    s += "CAST(qualified_count AS REAL) / SUM(stored_total) DESC,\ntotal_count DESC";
    return s;
  }();
  return sql;
}

}  // namespace

std::string recent_cutoff_text(Clock::TimePoint now) {
  return format_db_timestamp(now - std::chrono::hours(24 * 7));
}

Result<StatsDashboard> load_stats_dashboard(DbConnection& db, Clock::TimePoint now) {
  const std::string cutoff = recent_cutoff_text(now);
  ZYQ_TRY_STATUS(use_library_page_cache(db));
  // One read snapshot, so a run or synchronisation writing meanwhile cannot make the
  // overview and the distributions disagree.
  return in_transaction(db, kBeginDeferred, [&]() -> Result<StatsDashboard> {
    StatsDashboard d;
    ZYQ_TRY(OverviewCounts counts, load_overview(db, cutoff));
    d.overview = counts.overview;
    ZYQ_TRY(d.color_distribution, load_label_buckets(db, kColorBucketsSql));
    ZYQ_TRY(d.grade_distribution, load_label_buckets(db, kGradeBucketsSql));
    for (const auto& [label, step] :
         {std::pair{"STEP1", "step1"}, std::pair{"STEP2", "step2"}, std::pair{"STEP3", "step3"}}) {
      ZYQ_TRY(StageRunTotals totals, load_stage_run_totals(db, label, step));
      d.stage_performance.push_back(std::move(totals));
    }
    for (std::size_t i = 0; i < kBlockerLabels.size(); ++i)
      d.blockers.push_back({kBlockerLabels[i], counts.blockers[i]});
    return d;
  });
}

Result<std::vector<ParameterPerformanceRow>> load_parameter_performance(DbConnection& db) {
  ZYQ_TRY(auto stmt, db.prepare(parameter_performance_sql()));
  std::vector<ParameterPerformanceRow> rows;
  for (;;) {
    ZYQ_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    ZYQ_TRY(ParameterPerformanceRow row, map_parameter_performance_row(stmt));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace zyq::stats
