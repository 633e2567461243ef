#pragma once
// Read-only building blocks of the statistics page: the colour and grade buckets of the
// alpha library, the step runs' totals per step, and the row reading of the
// parameter-performance statement.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record.h"
#include "storage/db/connection.h"

namespace zyq::stats {

struct LabelBucket {
  std::string label;
  std::uint64_t value = 0;
};

struct StageRunTotals {
  std::string label;
  std::uint64_t task_count = 0;
  std::uint64_t total_count = 0;
  std::uint64_t queued_count = 0;
  std::uint64_t running_count = 0;
  std::uint64_t success_count = 0;
  std::uint64_t failed_count = 0;
};

struct ParameterPerformanceRow {
  std::string stage_label;
  std::string dataset_id;
  std::string region;
  std::uint64_t delay = 0;
  std::string universe;
  std::string neutralization;
  std::uint64_t total_count = 0;
  std::uint64_t qualified_count = 0;
  double qualified_rate = 0.0;
};

// The two bucket statements of the dashboard: a missing value counts under "UNSET",
// letter case folded, largest bucket first. The inner grouping by the stored values follows
// idx_alphas_stats_overview (colour, then grade), so only the few stored spellings are
// labelled and sorted.
inline constexpr std::string_view kColorBucketsSql =
    "SELECT label, SUM(stored_total) AS total FROM (SELECT UPPER(COALESCE(color, 'UNSET')) AS "
    "label, COUNT(1) AS stored_total FROM alphas GROUP BY color) GROUP BY label ORDER BY total "
    "DESC";
inline constexpr std::string_view kGradeBucketsSql =
    "SELECT label, SUM(stored_total) AS total FROM (SELECT UPPER(COALESCE(grade, 'UNSET')) AS "
    "label, COUNT(1) AS stored_total FROM alphas GROUP BY color, grade) GROUP BY label ORDER BY "
    "total DESC";

// Runs a parameterless (label text, count) statement; its rows in order.
Result<std::vector<LabelBucket>> load_label_buckets(DbConnection& db, std::string_view sql);

// Runs and expressions of the runs of `step_name`, reported under `label`.
Result<StageRunTotals> load_stage_run_totals(DbConnection& db, std::string_view label,
                                             std::string_view step_name);

// One row (stage, data set, region, delay, universe, neutralization, total, qualified)
// of the parameter-performance statement being stepped.
Result<ParameterPerformanceRow> map_parameter_performance_row(const DbStatement& row);

}  // namespace zyq::stats

template <>
struct zyq::json::RecordSpec<zyq::stats::LabelBucket> {
  using R = zyq::stats::LabelBucket;
  static constexpr std::string_view name = "LabelBucket";
  static constexpr auto fields =
      std::make_tuple(required_field("label", &R::label), required_field("value", &R::value));
};

template <>
struct zyq::json::RecordSpec<zyq::stats::StageRunTotals> {
  using R = zyq::stats::StageRunTotals;
  static constexpr std::string_view name = "StageRunTotals";
  static constexpr auto fields = std::make_tuple(required_field("label", &R::label),
                                                 required_field("taskCount", &R::task_count),
                                                 required_field("totalCount", &R::total_count),
                                                 required_field("queuedCount", &R::queued_count),
                                                 required_field("runningCount", &R::running_count),
                                                 required_field("successCount", &R::success_count),
                                                 required_field("failedCount", &R::failed_count));
};

template <>
struct zyq::json::RecordSpec<zyq::stats::ParameterPerformanceRow> {
  using R = zyq::stats::ParameterPerformanceRow;
  static constexpr std::string_view name = "ParameterPerformanceRow";
  static constexpr auto fields = std::make_tuple(
      required_field("stageLabel", &R::stage_label), required_field("datasetId", &R::dataset_id),
      required_field("region", &R::region), required_field("delay", &R::delay),
      required_field("universe", &R::universe),
      required_field("neutralization", &R::neutralization),
      required_field("totalCount", &R::total_count),
      required_field("qualifiedCount", &R::qualified_count),
      required_field("qualifiedRate", &R::qualified_rate));
};
