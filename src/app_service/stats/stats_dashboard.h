#pragma once
// The statistics dashboard and the parameter-performance table over the active
// workspace's alpha library and step runs. Both only read.

#include <cstdint>
#include <string>
#include <vector>

#include "app_service/stats/stats_queries.h"
#include "base/clock.h"
#include "base/result.h"
#include "json/record.h"
#include "storage/db/connection.h"

namespace zyq::stats {

struct StatsOverview {
  std::uint64_t total_alphas = 0;
  std::uint64_t qualified_count = 0;
  std::uint64_t pending_self_correlation_pool_count = 0;
  std::uint64_t checked_self_correlation_count = 0;
  std::uint64_t submittable_count = 0;
  std::uint64_t submitted_count = 0;
  std::uint64_t recent_new_count = 0;
};

struct StatsDashboard {
  StatsOverview overview;
  std::vector<LabelBucket> color_distribution;
  std::vector<LabelBucket> grade_distribution;
  std::vector<StageRunTotals> stage_performance;
  // Always empty here: the table has a command of its own.
  std::vector<ParameterPerformanceRow> parameter_performance;
  std::vector<LabelBucket> blockers;
};

inline constexpr double kSubmittableMaxSelfCorrelation = 0.7;

// "Created in the last 7 days" starts here: seven days before `now`, as a UTC timestamp text.
std::string recent_cutoff_text(Clock::TimePoint now);

// The whole dashboard, read in one snapshot of `db`.
Result<StatsDashboard> load_stats_dashboard(DbConnection& db, Clock::TimePoint now);

// Every (stage, data set, region, delay, universe, neutralization) group of the library
// with its qualified count, STEP1 to STEP3 then OTHER, best groups first within a stage.
Result<std::vector<ParameterPerformanceRow>> load_parameter_performance(DbConnection& db);

}  // namespace zyq::stats

template <>
struct zyq::json::RecordSpec<zyq::stats::StatsOverview> {
  using R = zyq::stats::StatsOverview;
  static constexpr std::string_view name = "StatsOverview";
  static constexpr auto fields = std::make_tuple(
      required_field("totalAlphas", &R::total_alphas),
      required_field("qualifiedCount", &R::qualified_count),
      required_field("pendingSelfCorrelationPoolCount", &R::pending_self_correlation_pool_count),
      required_field("checkedSelfCorrelationCount", &R::checked_self_correlation_count),
      required_field("submittableCount", &R::submittable_count),
      required_field("submittedCount", &R::submitted_count),
      required_field("recentNewCount", &R::recent_new_count));
};

template <>
struct zyq::json::RecordSpec<zyq::stats::StatsDashboard> {
  using R = zyq::stats::StatsDashboard;
  static constexpr std::string_view name = "StatsDashboard";
  static constexpr auto fields =
      std::make_tuple(required_field("overview", &R::overview),
                      required_field("colorDistribution", &R::color_distribution),
                      required_field("gradeDistribution", &R::grade_distribution),
                      required_field("stagePerformance", &R::stage_performance),
                      required_field("parameterPerformance", &R::parameter_performance),
                      required_field("blockers", &R::blockers));
};
