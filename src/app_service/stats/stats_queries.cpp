/*
 * Reads the statistics page's numbers out of SQLite statements into the plain structs that the
 * dashboard serialises. Integer columns are read with the strict readers and clamped at zero.
 * Bucket lists come from any parameterless two-column statement. Stage totals come from two
 * statements over step_runs, filtered by step name. The parameter-performance mapper reads one row
 * of a statement that its caller is already stepping.
 */
#include "app_service/stats/stats_queries.h"

#include <sqlite3.h>

#include "app_service/generation/strict_columns.h"

namespace zyq::stats {
namespace {

// Negative stored values become 0, because casting -1 straight to uint64 would wrap to
// 18446744073709551615.
std::uint64_t clamped(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

// A statement read as one row of integers: a missing row is an error, not zeros.
Status expect_row(DbStatement& stmt, std::string_view what) {
  // Steps exactly once, so on success the statement sits on its first row and the column readers
  // that follow read that row.
  ZYQ_TRY(bool has_row, stmt.step());
  if (!has_row) return make_error("Query returned no rows: " + std::string(what));
  return ok_status();
}

}  // namespace

Result<std::vector<LabelBucket>> load_label_buckets(DbConnection& db, std::string_view sql) {
  ZYQ_TRY(auto stmt, db.prepare(sql));
  // Only fixed statements come here; one that expects values fails before any row.
  if (const int needed = sqlite3_bind_parameter_count(stmt.handle()); needed != 0) {
    return make_error("Wrong number of parameters passed to query. Got 0, needed " +
                      std::to_string(needed));
  }
  // Any strict_text or strict_int64 error returns at once, and the buckets gathered so far are
  // dropped rather than returned in part.
  std::vector<LabelBucket> buckets;
  for (;;) {
    ZYQ_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    ZYQ_TRY(std::string label, strict_text(stmt, 0));
    ZYQ_TRY(std::int64_t total, strict_int64(stmt, 1));
    buckets.push_back({std::move(label), clamped(total)});
  }
  return buckets;
}

// An aggregate without GROUP BY always yields one row, so both expect_row checks pass even for an
// unknown step name; that name then reports a task count of 0 and, through COALESCE, sums of 0.
Result<StageRunTotals> load_stage_run_totals(DbConnection& db, std::string_view label,
                                             std::string_view step_name) {
  StageRunTotals totals;
  totals.label = std::string(label);
  {
    ZYQ_TRY(auto stmt, db.prepare("SELECT COUNT(1) FROM step_runs WHERE step_name = ?1"));
    stmt.bind_text_in_place(1, step_name);
    ZYQ_TRY_STATUS(expect_row(stmt, "step run count"));
    ZYQ_TRY(std::int64_t count, strict_int64(stmt, 0));
    totals.task_count = clamped(count);
  }
  ZYQ_TRY(auto stmt, db.prepare("SELECT\n"
                                "COALESCE(SUM(total_scheduled), 0),\n"
                                "COALESCE(SUM(total_running), 0),\n"
                                "COALESCE(SUM(total_completed), 0),\n"
                                "COALESCE(SUM(total_invalid), 0)\n"
                                "FROM step_runs\n"
                                "WHERE step_name = ?1"));
  stmt.bind_text_in_place(1, step_name);
  ZYQ_TRY_STATUS(expect_row(stmt, "step run totals"));
  // Index order follows the SELECT: scheduled, running, completed, invalid.
  std::uint64_t sums[4];
  for (int i = 0; i < 4; ++i) {
    ZYQ_TRY(std::int64_t v, strict_int64(stmt, i));
    sums[i] = clamped(v);
  }
  totals.total_count = sums[0];
  totals.running_count = sums[1];
  totals.success_count = sums[2];
  totals.failed_count = sums[3];
  // Counters of a run being rewritten can add up to more than its scheduled total.
  const std::uint64_t accounted = sums[1] + sums[2] + sums[3];
  // Example: scheduled 10, running 2, completed 5, invalid 1 gives queued 2. If accounted were 12
  // against 10 scheduled, queued would be 0 instead of an unsigned wrap.
  totals.queued_count = accounted >= sums[0] ? 0 : sums[0] - accounted;
  return totals;
}

// Columns 0 to 7 are read in the statement's order.
Result<ParameterPerformanceRow> map_parameter_performance_row(const DbStatement& row) {
  ParameterPerformanceRow out;
  ZYQ_TRY(out.stage_label, strict_text(row, 0));
  ZYQ_TRY(out.dataset_id, strict_text(row, 1));
  ZYQ_TRY(out.region, strict_text(row, 2));
  ZYQ_TRY(std::int64_t delay, strict_int64(row, 3));
  ZYQ_TRY(out.universe, strict_text(row, 4));
  ZYQ_TRY(out.neutralization, strict_text(row, 5));
  ZYQ_TRY(std::int64_t total, strict_int64(row, 6));
  ZYQ_TRY(std::int64_t qualified, strict_int64(row, 7));
  out.delay = clamped(delay);
  out.total_count = clamped(total);
  out.qualified_count = clamped(qualified);
  // Qualified is clamped, then divided by the raw total only when that total is positive. For
  // example, 3 of 12 gives 0.25, while a zero or negative total gives 0.0 and no division.
  out.qualified_rate =
      total > 0 ? static_cast<double>(out.qualified_count) / static_cast<double>(total) : 0.0;
  return out;
}

}  // namespace zyq::stats
