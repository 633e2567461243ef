// The dashboard's counts on a library whose rows state their stored values: each row alone
// and all rows together, the 7-day window on instants, the stage totals and the buckets.

#include "app_service/stats/stats_dashboard.h"

#include <array>
#include <chrono>
#include <map>
#include <vector>

#include "commands/stats_commands.h"
#include "json/record.h"
#include "shell_core/recording_shell.h"
#include "stats/stats_fixture.h"

namespace zyq::stats {
namespace {

// 2026-06-10T12:00:00Z; the 7-day window starts at 2026-06-03T12:00:00Z.
const Clock::TimePoint kNow{std::chrono::seconds{1'781'092'800}};
// The exact text `recent_cutoff_text(kNow)` must return, 7 days before kNow in UTC with a "Z"
// suffix. The window cases are written around it.
constexpr const char* kCutoff = "2026-06-03T12:00:00Z";

// What one alpha adds to the twelve counts.
struct Counts {
  // The field order matches the braced counts in `overview_cases`: qualified, pool, checked,
  // submittable, submitted, recent.
  int qualified = 0, pool = 0, checked = 0, submittable = 0, submitted = 0, recent = 0;
  // Indexed in the same order as `d.blockers`, whose labels the empty-workspace test spells out.
  std::array<int, 5> blockers{};  // Sharpe, Fitness, Turnover, Checks, Self Corr
};

// `name` tags each failure, `row` is inserted as is, and `counts` is what the row adds when alone.
struct OverviewCase {
  const char* name;
  AlphaRow row;
  Counts counts;
};

// Takes the row by value, applies `change` to that copy and returns it. The case lambdas use the
// comma operator to set several fields in one statement.
AlphaRow with(AlphaRow r, auto&& change) {
  change(r);
  return r;
}

// Index 2 is Turnover and index 4 is Self Corr.
constexpr std::array<int, 5> kNoBlocker{};
constexpr std::array<int, 5> kTurnover{0, 0, 1, 0, 0};
constexpr std::array<int, 5> kSelfCorr{0, 0, 0, 0, 1};

// Turnover values up to 1.0 are read as fractions of 100 percent, and larger values as
// percentages. By the cases, 1 to 35 percent qualifies, while 0.5, 70.5, 80 and 100 percent are
// Turnover blockers.
const std::vector<OverviewCase>& overview_cases() {
  // Built once and reused by both passes of the test, so the second pass inserts exactly the rows
  // whose counts were summed.
  static const std::vector<OverviewCase> cases = {
      {"qualified-unsubmitted", good_alpha("q"), {1, 1, 0, 0, 0, 0, kNoBlocker}},
      {"thresholds-exactly",
       with(good_alpha("edge"),
            [](AlphaRow& r) { r.is_sharpe = 1.25, r.is_fitness = 1.0, r.is_turnover = 0.01; }),
       {1, 1, 0, 0, 0, 0, kNoBlocker}},
      {"turnover-0.05-is-5pct",
       with(good_alpha("t5"), [](AlphaRow& r) { r.is_turnover = 0.05; }),
       {1, 1, 0, 0, 0, 0, kNoBlocker}},
      {"turnover-0.005-is-0.5pct",
       with(good_alpha("t05"), [](AlphaRow& r) { r.is_turnover = 0.005; }),
       {0, 0, 0, 0, 0, 0, kTurnover}},
      {"turnover-0.705-is-70.5pct",
       with(good_alpha("t705"), [](AlphaRow& r) { r.is_turnover = 0.705; }),
       {0, 0, 0, 0, 0, 0, kTurnover}},
      {"turnover-exactly-1-is-100pct",
       with(good_alpha("t1"), [](AlphaRow& r) { r.is_turnover = 1.0; }),
       {0, 0, 0, 0, 0, 0, kTurnover}},
      {"turnover-35-stays-35",
       with(good_alpha("t35"), [](AlphaRow& r) { r.is_turnover = 35.0; }),
       {1, 1, 0, 0, 0, 0, kNoBlocker}},
      {"turnover-80-stays-80",
       with(good_alpha("t80"), [](AlphaRow& r) { r.is_turnover = 80.0; }),
       {0, 0, 0, 0, 0, 0, kTurnover}},
      {"in-sample-sharpe-first",
       with(good_alpha("is-first"), [](AlphaRow& r) { r.is_sharpe = 1.3, r.sharpe = 0.5; }),
       {1, 1, 0, 0, 0, 0, kNoBlocker}},
      {"main-columns-when-no-in-sample",
       with(AlphaRow{.id = "main"},
            [](AlphaRow& r) {
              // A row with no in-sample values is judged on the main columns. A checks text of
              // JSON "null" blocks nothing.
              r.sharpe = 1.3, r.fitness = 1.1, r.turnover = 0.2, r.is_checks_json = "null";
            }),
       {1, 1, 0, 0, 0, 0, kNoBlocker}},
      {"no-metrics-at-all", AlphaRow{.id = "bare"}, {0, 0, 0, 0, 0, 0, {1, 1, 1, 0, 0}}},
      {"low-sharpe-and-fitness",
       with(good_alpha("low"), [](AlphaRow& r) { r.is_sharpe = 1.24, r.is_fitness = 0.99; }),
       {0, 0, 0, 0, 0, 0, {1, 1, 0, 0, 0}}},
      {"failed-self-correlation-check-alone",
       with(good_alpha("sc-fail"),
            [](AlphaRow& r) {
              // A failing self-correlation check alone does not block qualification; the case
              // still qualifies and joins the pool.
              r.is_checks_json = R"([{"name":"SELF_CORRELATION","result":"FAIL"}])";
            }),
       {1, 1, 0, 0, 0, 0, kNoBlocker}},
      {"failed-high-turnover-check",
       with(
           good_alpha("ht-fail"),
           [](AlphaRow& r) {
             // Adding a failing HIGH_TURNOVER check makes the row unqualified and counts it once
             // under Checks.
             r.is_checks_json =
                 R"([{"name":"SELF_CORRELATION","result":"FAIL"},{"name":"HIGH_TURNOVER","result":"FAIL"}])";
           }),
       {0, 0, 0, 0, 0, 0, {0, 0, 0, 1, 0}}},
      {"self-correlation-0.69",
       with(good_alpha("sc69"), [](AlphaRow& r) { r.self_correlation = 0.69; }),
       {1, 1, 1, 1, 0, 0, kNoBlocker}},
      {"self-correlation-exactly-0.7",
       with(good_alpha("sc70"), [](AlphaRow& r) { r.self_correlation = 0.7; }),
       {1, 1, 1, 0, 0, 0, kSelfCorr}},
      {"overridden-high-self-correlation",
       with(good_alpha("ovr"),
            [](AlphaRow& r) { r.self_correlation = 0.9, r.submission_override = 1; }),
       {1, 1, 1, 1, 0, 0, kSelfCorr}},
      {"overridden-unchecked",
       with(good_alpha("ovr-unchecked"), [](AlphaRow& r) { r.submission_override = 1; }),
       {1, 1, 0, 1, 0, 0, kNoBlocker}},
      {"submitted-qualified",
       with(good_alpha("sub"),
            [](AlphaRow& r) {
              // A submitted row leaves the pool yet still counts as a Self Corr blocker at 0.8,
              // since 0.7 and above blocks, as the "exactly-0.7" case shows.
              r.date_submitted = "2026-05-01T10:00:00-04:00", r.self_correlation = 0.8;
            }),
       {1, 0, 0, 0, 1, 0, kSelfCorr}},
      {"submitted-unqualified",
       with(good_alpha("sub-bad"),
            [](AlphaRow& r) { r.date_submitted = "2026-05-01T10:00:00-04:00", r.is_sharpe = 0.2; }),
       {0, 0, 0, 0, 1, 0, {1, 0, 0, 0, 0}}},
      // The 7-day window compares instants, whatever offset or separator a text uses.
      {"created-exactly-at-cutoff",
       with(AlphaRow{.id = "at"}, [](AlphaRow& r) { r.date_created = kCutoff; }),
       {0, 0, 0, 0, 0, 1, {1, 1, 1, 0, 0}}},
      {"created-at-cutoff-in-new-york",
       with(AlphaRow{.id = "at-ny"},
            [](AlphaRow& r) { r.date_created = "2026-06-03T08:00:00-04:00"; }),
       {0, 0, 0, 0, 0, 1, {1, 1, 1, 0, 0}}},
      {"created-after-cutoff-earlier-text",
       with(AlphaRow{.id = "after-ny"},
            [](AlphaRow& r) { r.date_created = "2026-06-03T09:30:00.250-04:00"; }),
       {0, 0, 0, 0, 0, 1, {1, 1, 1, 0, 0}}},
      {"created-before-cutoff-later-text",
       with(AlphaRow{.id = "before-sh"},
            [](AlphaRow& r) { r.date_created = "2026-06-03T19:59:59+08:00"; }),
       {0, 0, 0, 0, 0, 0, {1, 1, 1, 0, 0}}},
      {"created-with-blank-separator",
       with(AlphaRow{.id = "blank"},
            [](AlphaRow& r) { r.date_created = "2026-06-03 12:00:01+00:00"; }),
       {0, 0, 0, 0, 0, 1, {1, 1, 1, 0, 0}}},
      {"created-one-second-early",
       with(AlphaRow{.id = "early"}, [](AlphaRow& r) { r.date_created = "2026-06-03T11:59:59Z"; }),
       {0, 0, 0, 0, 0, 0, {1, 1, 1, 0, 0}}},
      {"created-text-unreadable",
       with(AlphaRow{.id = "garbage"}, [](AlphaRow& r) { r.date_created = "next tuesday"; }),
       {0, 0, 0, 0, 0, 0, {1, 1, 1, 0, 0}}},
  };
  return cases;
}

// `total` is passed apart from `c` because Counts has no total field. `name` is attached to every
// mismatch.
void expect_counts(const StatsDashboard& d, int total, const Counts& c, const std::string& name) {
  const StatsOverview& o = d.overview;
  EXPECT_EQ(o.total_alphas, static_cast<std::uint64_t>(total)) << name;
  EXPECT_EQ(o.qualified_count, static_cast<std::uint64_t>(c.qualified)) << name;
  EXPECT_EQ(o.pending_self_correlation_pool_count, static_cast<std::uint64_t>(c.pool)) << name;
  EXPECT_EQ(o.checked_self_correlation_count, static_cast<std::uint64_t>(c.checked)) << name;
  EXPECT_EQ(o.submittable_count, static_cast<std::uint64_t>(c.submittable)) << name;
  EXPECT_EQ(o.submitted_count, static_cast<std::uint64_t>(c.submitted)) << name;
  EXPECT_EQ(o.recent_new_count, static_cast<std::uint64_t>(c.recent)) << name;
  // Asserted before the loop so that indexing the five blockers cannot run past the end.
  ASSERT_EQ(d.blockers.size(), 5u) << name;
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_EQ(d.blockers[i].value, static_cast<std::uint64_t>(c.blockers[i]))
        << name << " blocker " << i;
}

// Each row is first counted alone against its own counts while the sums are gathered. All rows
// together must then equal the sums, so no row's contribution depends on another row.
TEST_F(StatsWorkspace, EachAlphaCountsWhereItsStoredValuesSay) {
  // Guards the cutoff that the "created-" cases are built on.
  ASSERT_EQ(recent_cutoff_text(kNow), kCutoff);
  Counts sum;
  for (const auto& c : overview_cases()) {
    clear_alphas();
    insert(c.row);
    auto d = load_stats_dashboard(db_, kNow);
    ASSERT_TRUE(d.ok()) << c.name << ": " << d.error().message();
    expect_counts(*d, 1, c.counts, c.name);
    sum.qualified += c.counts.qualified, sum.pool += c.counts.pool, sum.checked += c.counts.checked;
    sum.submittable += c.counts.submittable, sum.submitted += c.counts.submitted;
    sum.recent += c.counts.recent;
    for (std::size_t i = 0; i < 5; ++i) sum.blockers[i] += c.counts.blockers[i];
  }
  // Together, in one pass, they add up.
  clear_alphas();
  // Every case has its own id, so all rows go in together.
  for (const auto& c : overview_cases()) insert(c.row);
  auto d = load_stats_dashboard(db_, kNow);
  ASSERT_TRUE(d.ok()) << d.error().message();
  expect_counts(*d, static_cast<int>(overview_cases().size()), sum, "all rows");
}

// The command's JSON text is compared whole. With no rows, the three stage entries are still
// present, the distributions and parameter list are empty, and all five blockers appear with fixed
// labels in a fixed order.
TEST_F(StatsWorkspace, EmptyWorkspaceAnswersZerosInItsKeyOrder) {
  testing::RecordingShell shell;
  App app(shell, std::make_shared<ManualClock>(kNow), 1);
  // `state_` already has UX1's workspace active from SetUp.
  app.state = state_;
  auto answer = commands::brain_get_stats_dashboard(app);
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  std::string stages;
  // Builds the three zero stage objects, joined by commas, in STEP1 to STEP3 order.
  for (const char* label : {"STEP1", "STEP2", "STEP3"}) {
    if (!stages.empty()) stages += ",";
    stages +=
        std::string(R"({"label":")") + label +
        R"(","taskCount":0,"totalCount":0,"queuedCount":0,"runningCount":0,"successCount":0,"failedCount":0})";
  }
  EXPECT_EQ(
      answer->text,
      R"({"overview":{"totalAlphas":0,"qualifiedCount":0,"pendingSelfCorrelationPoolCount":0,)"
      R"("checkedSelfCorrelationCount":0,"submittableCount":0,"submittedCount":0,"recentNewCount":0},)"
      R"("colorDistribution":[],"gradeDistribution":[],"stagePerformance":[)" +
          stages +
          R"(],"parameterPerformance":[],"blockers":[{"label":"Sharpe 不足","value":0},)"
          R"({"label":"Fitness 不足","value":0},{"label":"Turnover 不合适","value":0},)"
          R"({"label":"Checks 失败","value":0},{"label":"Self Corr 过高","value":0}]})");
}

TEST_F(StatsWorkspace, CommandsRefuseWithoutActiveWorkspace) {
  testing::RecordingShell shell;
  App app(shell, std::make_shared<ManualClock>(kNow), 1);
  // A fresh state in a sub-folder that is never activated, so both commands must fail with
  // kWorkspaceNotInitialized.
  app.state = testing_support::make_test_state(dir_.path() / "other");
  auto dashboard = commands::brain_get_stats_dashboard(app);
  ASSERT_FALSE(dashboard.ok());
  EXPECT_EQ(dashboard.error().message(), kWorkspaceNotInitialized);
  auto parameters = commands::brain_get_parameter_performance_stats(app);
  ASSERT_FALSE(parameters.ok());
  EXPECT_EQ(parameters.error().message(), kWorkspaceNotInitialized);
}

// Queued is scheduled minus running, completed and invalid, with negatives clamped to 0. STEP1 is
// 100 − 10 − 50 − 5 = 35. STEP2 is 10 − 5 − 5 − 3 = −3, which clamps to 0. STEP3 is 5, because its
// −7 completed counts as 0.
TEST_F(StatsWorkspace, StageTotalsPerStepWithClampedQueue) {
  const StepRunRow runs[] = {
      {"r1", "step1", 60, 6, 30, 3},
      {"r2", "step1", 40, 4, 20, 2},
      // Counters rewritten mid-run can exceed the scheduled total: nothing is queued.
      {"r3", "step2", 10, 5, 5, 3},
      // A damaged negative counter counts as 0.
      {"r4", "step3", 5, 0, -7, 0},
      // Step names are exact.
      {"r5", "STEP1", 999, 0, 0, 0},
  };
  for (const auto& r : runs) insert(r);
  struct Expected {
    const char* label;
    const char* step;
    StageRunTotals totals;
  };
  const Expected expected[] = {
      {"STEP1", "step1", {"STEP1", 2, 100, 35, 10, 50, 5}},
      {"STEP2", "step2", {"STEP2", 1, 10, 0, 5, 5, 3}},
      {"STEP3", "step3", {"STEP3", 1, 5, 5, 0, 0, 0}},
      {"OTHER", "step4", {"OTHER", 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& e : expected) {
    // The label and the stored step name are passed separately, and the label is copied into the
    // result.
    auto t = load_stage_run_totals(db_, e.label, e.step);
    ASSERT_TRUE(t.ok()) << e.step << ": " << t.error().message();
    EXPECT_EQ(json::to_json_text(*t), json::to_json_text(e.totals)) << e.step;
  }
  auto d = load_stats_dashboard(db_, kNow);
  ASSERT_TRUE(d.ok()) << d.error().message();
  // The dashboard carries only the three STEP rows, matching the first three expected entries.
  ASSERT_EQ(d->stage_performance.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(json::to_json_text(d->stage_performance[i]), json::to_json_text(expected[i].totals));
}

// Colours and grades fold to upper case, missing values count under UNSET, and unknown values such
// as PURPLE or SPECTACULAR keep buckets of their own.
TEST_F(StatsWorkspace, ColourAndGradeBucketsFoldCaseAndCountUnset) {
  const std::pair<const char*, const char*> rows[] = {
      {"green", "GOOD"},  {"GREEN", "good"}, {"GREEN", nullptr}, {nullptr, "AVERAGE"},
      {"RED", "AVERAGE"}, {"red", nullptr},  {nullptr, nullptr}, {"PURPLE", "SPECTACULAR"},
  };
  int n = 0;
  for (const auto& [color, grade] : rows) {
    AlphaRow r{.id = "c" + std::to_string(n++)};
    if (color) r.color = color;
    if (grade) r.grade = grade;
    insert(r);
  }
  auto d = load_stats_dashboard(db_, kNow);
  ASSERT_TRUE(d.ok()) << d.error().message();
  auto text = [](const std::vector<LabelBucket>& b) { return json::to_json_text(b); };
  // Equal totals have no defined order; the largest bucket comes first.
  ASSERT_FALSE(d->color_distribution.empty());
  EXPECT_EQ(d->color_distribution.front().label, "GREEN");
  EXPECT_EQ(d->color_distribution.front().value, 3u);
  std::map<std::string, std::uint64_t> colors, grades;
  for (const auto& b : d->color_distribution) colors[b.label] = b.value;
  for (const auto& b : d->grade_distribution) grades[b.label] = b.value;
  EXPECT_EQ(colors, (std::map<std::string, std::uint64_t>{
                        {"GREEN", 3}, {"RED", 2}, {"UNSET", 2}, {"PURPLE", 1}}))
      << text(d->color_distribution);
  EXPECT_EQ(grades, (std::map<std::string, std::uint64_t>{
                        {"GOOD", 2}, {"UNSET", 3}, {"AVERAGE", 2}, {"SPECTACULAR", 1}}))
      << text(d->grade_distribution);
  // UNSET, with 3, is the largest grade bucket.
  EXPECT_EQ(d->grade_distribution.front().label, "UNSET");
}

// The query is run with no parameters bound, so "?1" fails with the driver's own message. Rows are
// read as a text label and an integer count.
TEST_F(StatsWorkspace, LabelBucketsRefuseParametersAndUnreadableRows) {
  insert(AlphaRow{.id = "a"});
  auto with_param = load_label_buckets(db_, "SELECT color, COUNT(1) FROM alphas WHERE color = ?1");
  ASSERT_FALSE(with_param.ok());
  EXPECT_EQ(with_param.error().message(),
            "Wrong number of parameters passed to query. Got 0, needed 1");
  // The inserted alpha has no colour, so GROUP BY yields a NULL label, which is refused.
  auto null_label = load_label_buckets(db_, "SELECT color, COUNT(1) FROM alphas GROUP BY color");
  ASSERT_FALSE(null_label.ok());
  EXPECT_NE(null_label.error().message().find("Invalid column type Null at index: 0"),
            std::string::npos)
      << null_label.error().message();
  auto real_count = load_label_buckets(db_, "SELECT 'X', 1.5");
  ASSERT_FALSE(real_count.ok());
  // A negative count clamps to 0 instead of failing.
  auto clamped = load_label_buckets(db_, "SELECT 'X', -4");
  ASSERT_TRUE(clamped.ok());
  EXPECT_EQ(clamped->at(0).value, 0u);
}

}  // namespace
}  // namespace zyq::stats
