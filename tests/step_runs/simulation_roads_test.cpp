// The roads of one simulation through the monitor and the labelling, against a fake
// BRAIN scripted to fail in each way it can (ERROR, WARNING with and without an alpha,
// an alpha id or detail that comes late or never, PATCHes that fail), the progress lines
// as they are stored and announced, and the executor's own failure path when a write of
// the run fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>

#include "step_runs/executor_fixture.h"

namespace zyq::stage_runner {
namespace {

using fake_brain::FakeSimulations;
using fake_brain::SimulationEnd;

constexpr const char* kRunId = "step1-run-1";
constexpr const char* kLabel = "N00001_analyst4_USA_step1";
constexpr const char* kFailedStage = "任务因异常中断，可点击继续运行重试";

// Whether `expected` occur in `lines` in this order (other lines may come between).
bool in_order(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
  auto at = lines.begin();
  for (const auto& line : expected) {
    at = std::find(at, lines.end(), line);
    if (at == lines.end()) return false;
    ++at;
  }
  return true;
}

// Indents each line on its own row, for failure messages.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "\n  " + line;
  return out;
}

// One scripted way for a single simulation to end, with everything the run should show afterwards.
struct Road {
  std::string name;
  std::function<void(FakeSimulations&)> script;
  std::string status;
  // Compared exactly with the row's failure_reason; none means the row has no reason.
  std::optional<std::string> reason;
  std::optional<std::string> last_error_part;  // none: no last error stored
  bool names_alpha = false;                    // the expression keeps the alpha id
  bool stored = false;                         // the library holds the alpha, labelled
  bool labelled_on_brain = false;
  std::vector<std::string> lines;  // after the submission, before the run's end
  int patches = 0;                 // PATCH /alphas/N00001 requests
  std::optional<int> detail_gets;  // GET /alphas/N00001 requests (none: not counted)
};

// Lets gtest print the road's name instead of its bytes.
void PrintTo(const Road& road, std::ostream* os) { *os << road.name; }

const std::string kErrorMessage = "Attempted to use unknown variable \"field_x\"";
const std::string kWarningMessage = "Your simulation probably took too much resource";
const std::string kErrorLine = "第 1 条回测失败，已归到失败列表";
const std::string kWarningLine = "第 1 条平台给出警告，已归到失败列表";
const std::string kLoadingLine = "已拿到结果，正在获取 Alpha 详细信息";
const std::string kLabellingLine = "正在给这个 Alpha 补上名称、颜色和标签";
const std::string kStoringLine = "正在把结果保存到本地";

const std::vector<Road>& roads() {
  // Builds a script that ends every simulation the same way.
  const auto ending = [](SimulationEnd end) {
    return [end](FakeSimulations& s) { s.end_cycle = {end}; };
  };
  static const std::vector<Road> all{
      {.name = "Error",
       .script = ending(SimulationEnd::kError),
       .status = "invalid",
       .reason = kErrorMessage,
       .last_error_part = "simulation returned business error, simulation_id=sim00001, "
                          "status=ERROR, message=" +
                          kErrorMessage,
       .lines = {kErrorLine},
       .detail_gets = 0},
      {.name = "ErrorWithoutMessage",
       .script =
           [](FakeSimulations& s) {
             s.end_cycle = {SimulationEnd::kError};
             // Without an error message, the reason falls back to "ERROR" and the last error ends
             // with an empty "message=".
             s.error_message.reset();
           },
       .status = "invalid",
       .reason = "ERROR",
       .last_error_part =
           "simulation returned business error, simulation_id=sim00001, status=ERROR, message=",
       .lines = {kErrorLine},
       .detail_gets = 0},
      {.name = "WarningWithoutAlpha",
       .script = ending(SimulationEnd::kWarning),
       .status = "invalid",
       .reason = kWarningMessage,
       .last_error_part = "simulation returned warning, simulation_id=sim00001, status=WARNING, "
                          "message=" +
                          kWarningMessage,
       .lines = {kWarningLine},
       .detail_gets = 0},
      {.name = "WarningWithAlpha",
       .script = ending(SimulationEnd::kWarningWithAlpha),
       .status = "invalid",
       .reason = kWarningMessage,
       .last_error_part = "simulation returned warning",
       .names_alpha = true,
       .stored = true,
       .labelled_on_brain = true,
       .lines = {kWarningLine},
       .patches = 1,
       .detail_gets = 1},
      {.name = "WarningWithAlphaWhosePatchFails",
       .script =
           [](FakeSimulations& s) {
             s.end_cycle = {SimulationEnd::kWarningWithAlpha};
             // Per this road's expectations: three PATCH attempts, the alpha stored locally but
             // never labelled on BRAIN.
             s.patch_failures = -1;
           },
       .status = "invalid",
       .reason = kWarningMessage,
       .last_error_part = "simulation returned warning",
       .names_alpha = true,
       .stored = true,
       .lines = {kWarningLine},
       .patches = 3,
       .detail_gets = 1},
      {.name = "WarningWhoseAlphaNeverLoads",
       .script =
           [](FakeSimulations& s) {
             s.end_cycle = {SimulationEnd::kWarningWithAlpha};
             // The warning keeps the alpha id, but with twelve failed detail GETs the alpha is not
             // stored.
             s.alpha_detail_failures = -1;
           },
       .status = "invalid",
       .reason = kWarningMessage,
       .last_error_part = "simulation returned warning",
       .names_alpha = true,
       .lines = {kWarningLine},
       .detail_gets = 12},
      {.name = "AlphaIdLate",
       .script = [](FakeSimulations& s) { s.alpha_less_polls = 7; },
       .status = "completed",
       .names_alpha = true,
       .stored = true,
       .labelled_on_brain = true,
       .lines = {"回测已完成，正在等待平台生成 Alpha 编号", kLoadingLine, kLabellingLine,
                 kStoringLine},
       .patches = 1,
       .detail_gets = 1},
      {.name = "AlphaDetailLate",
       .script = [](FakeSimulations& s) { s.alpha_detail_failures = 3; },
       .status = "completed",
       .names_alpha = true,
       .stored = true,
       .labelled_on_brain = true,
       .lines = {kLoadingLine, kLabellingLine, kStoringLine},
       .patches = 1,
       .detail_gets = 4},
      {.name = "AlphaDetailNeverLoads",
       .script = [](FakeSimulations& s) { s.alpha_detail_failures = -1; },
       .status = "submit_failed",
       .reason = "GET /alphas/N00001 returned error status",
       .last_error_part = "GET /alphas/N00001",
       .lines = {kLoadingLine, "平台结果还没完全准备好，正在等待详情补齐"}},
      {.name = "PatchFailsTwice",
       .script = [](FakeSimulations& s) { s.patch_failures = 2; },
       .status = "completed",
       .names_alpha = true,
       .stored = true,
       .labelled_on_brain = true,
       .lines = {kLoadingLine, kLabellingLine, kStoringLine},
       .patches = 3,
       .detail_gets = 1},
      {.name = "PatchFailsThreeTimes",
       .script = [](FakeSimulations& s) { s.patch_failures = 3; },
       .status = "completed",
       .names_alpha = true,
       .stored = true,
       .lines = {kLoadingLine, kLabellingLine, kStoringLine},
       .patches = 3,
       .detail_gets = 1},
  };
  return all;
}

class SimulationRoads : public testing_support::ExecutorTest,
                        public ::testing::WithParamInterface<Road> {};

TEST_P(SimulationRoads, EndWithTheirStatusReasonLinesAndLibraryRows) {
  const Road& road = GetParam();
  // The script is set before the app is made, so the first simulation already follows it.
  brain_.script_simulations(road.script);
  auto a = app();
  testing_support::insert_run(a->storage(), kRunId, 1);
  testing_support::log_stage_lines(a->storage());
  run_to_end(*a, kRunId);

  const auto rows = testing_support::expression_rows(a->storage(), kRunId);
  ASSERT_EQ(rows.size(), 1u);
  const auto& row = rows[0];
  EXPECT_EQ(row.status, road.status);
  EXPECT_EQ(row.failure_reason, road.reason);
  if (road.last_error_part) {
    EXPECT_NE(row.last_error.value_or("").find(*road.last_error_part), std::string::npos)
        << row.last_error.value_or("(none)");
  } else {
    EXPECT_EQ(row.last_error, std::nullopt);
  }
  // Every road reaches submission, so the simulation id is always kept.
  EXPECT_EQ(row.simulation_id.value_or(""), "sim00001");
  EXPECT_EQ(row.alpha_id, road.names_alpha ? std::optional<std::string>("N00001") : std::nullopt);

  const auto stored = testing_support::alpha_rows(a->storage());
  if (road.stored) {
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id, "N00001");
    EXPECT_EQ(stored[0].name, kLabel);
    EXPECT_EQ(stored[0].color, "GREEN");
    EXPECT_EQ(nlohmann::json::parse(stored[0].tags), nlohmann::json::array({"analyst4_USA_step1"}));
  } else {
    EXPECT_TRUE(stored.empty());
  }
  const auto on_brain = brain_.alpha("N00001");
  if (road.labelled_on_brain) {
    ASSERT_TRUE(on_brain);
    EXPECT_EQ((*on_brain)["name"], kLabel);
    EXPECT_EQ((*on_brain)["tags"], nlohmann::json::array({"analyst4_USA_step1"}));
  } else if (on_brain) {
    EXPECT_TRUE((*on_brain)["name"].is_null());
    EXPECT_EQ((*on_brain)["tags"], nlohmann::json::array());
  }

  const auto run = a->run(kRunId);
  ASSERT_TRUE(run);
  // The run itself completes on every road, including submit_failed.
  EXPECT_EQ(run->status, "completed");
  // Only stored alphas count as qualified and raise a QualifiedFound notice.
  EXPECT_EQ(run->total_qualified, road.stored ? 1u : 0u);
  EXPECT_EQ(run->total_unqualified, 0u);
  EXPECT_EQ(run->total_completed + run->total_invalid, 1u);
  EXPECT_EQ(a->sink->of<notifications::QualifiedFound>().size(), road.stored ? 1u : 0u);

  // The four lines every road shows up to submission; the road's own lines follow, and the final
  // line must come last.
  std::vector<std::string> expected{"正在准备任务数据", "正在准备回测第 1 条表达式",
                                    "正在把第 1 条表达式交给平台回测",
                                    "第 1 条已提交，正在等待平台回测结果"};
  expected.insert(expected.end(), road.lines.begin(), road.lines.end());
  expected.push_back("本轮任务已全部跑完");
  const auto lines = testing_support::stage_lines(a->storage(), kRunId);
  EXPECT_TRUE(in_order(lines, expected)) << joined(lines);
  EXPECT_EQ(lines.back(), "本轮任务已全部跑完");

  EXPECT_EQ(brain_.count("PATCH", "/alphas/N00001"), road.patches);
  if (road.detail_gets) {
    EXPECT_EQ(brain_.count("GET", "/alphas/N00001"), *road.detail_gets);
  } else {
    // With no count given, the detail GETs are only checked against the twelve-try floor.
    EXPECT_GE(brain_.count("GET", "/alphas/N00001"), 12);
  }

  // Whatever the road, the expression was simulated once.
  const auto stats = brain_.simulation_stats();
  EXPECT_EQ(stats.accepted, 1);
  EXPECT_EQ(brain_.count("POST", "/simulations"), 1);
}

INSTANTIATE_TEST_SUITE_P(Ends, SimulationRoads, ::testing::ValuesIn(roads()),
                         [](const auto& info) { return info.param.name; });

using SimulationFaults = testing_support::ExecutorTest;

// The four ends cycle over eight expressions: indices 0 and 4 complete, 1, 2, 5 and 6 fail, and 3
// and 7 end with a warning and an alpha.
TEST_F(SimulationFaults, MixedEndsInOneRunAreEachAccountedForOnce) {
  brain_.script_simulations([](FakeSimulations& s) {
    s.end_cycle = {SimulationEnd::kComplete, SimulationEnd::kError, SimulationEnd::kWarning,
                   SimulationEnd::kWarningWithAlpha};
    s.patch_failures = 1;  // every alpha's first PATCH fails
  });
  auto a = app();
  testing_support::insert_run(a->storage(), kRunId, 8);
  run_to_end(*a, kRunId);

  const auto run = a->run(kRunId);
  EXPECT_EQ(run->status, "completed");
  EXPECT_EQ(run->total_completed, 2u);
  // 2 completed and 6 invalid, with 4 qualified: the two completions and the two warnings that
  // bring an alpha.
  EXPECT_EQ(run->total_invalid, 6u);
  EXPECT_EQ(run->total_qualified, 4u);
  const std::vector<std::string> statuses{"completed", "invalid", "invalid", "invalid"};
  const auto rows = testing_support::expression_rows(a->storage(), kRunId);
  ASSERT_EQ(rows.size(), 8u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].status, statuses[i % 4]) << i;
    EXPECT_EQ(rows[i].alpha_id.has_value(), i % 4 == 0 || i % 4 == 3) << i;
  }
  const auto stored = testing_support::alpha_rows(a->storage());
  ASSERT_EQ(stored.size(), 4u);
  for (const auto& alpha : stored) {
    EXPECT_EQ(alpha.name, alpha.id + "_analyst4_USA_step1");
    EXPECT_EQ((*brain_.alpha(alpha.id))["name"], alpha.name);
  }
  // Four alphas, each with one failed PATCH and then a good one: 4 × 2 = 8.
  EXPECT_EQ(brain_.count("PATCH", "/alphas/"), 8);
  const auto stats = brain_.simulation_stats();
  EXPECT_EQ(stats.accepted, 8);
  EXPECT_EQ(stats.duplicate_posts, 0);
}

// Each batch line is in the row when its event goes out, in ascending sequence numbers,
// before the expression's own first line.
TEST_F(SimulationFaults, EveryBatchLineIsShownAtItsOwnEvent) {
  // The listener is fed from executor threads while the test reads seen at the end, so both sides
  // take mu.
  std::mutex mu;
  std::vector<std::string> seen;
  auto a = app();
  testing_support::insert_run(a->storage(), kRunId, 3);
  const AppStorage storage = a->storage();
  // On each runs-updated event it reloads the run and keeps its current stage line, skipping a
  // line equal to the last one kept.
  a->app().events.listen("step1:runs-updated", [&](const std::string&, const std::string&) {
    auto run = load_step_run(storage, kRunId);
    if (!run.ok() || !*run) return;
    std::lock_guard lock(mu);
    const std::string line = (*run)->current_stage.value_or("");
    if (seen.empty() || seen.back() != line) seen.push_back(line);
  });
  run_to_end(*a, kRunId);

  std::lock_guard lock(mu);
  EXPECT_TRUE(in_order(
      seen, {"正在准备任务数据", "正在准备回测第 1 条表达式", "正在把第 1 条表达式交给平台回测",
             "正在准备回测第 2 条表达式", "正在把第 2 条表达式交给平台回测",
             "正在准备回测第 3 条表达式", "正在把第 3 条表达式交给平台回测", "本轮任务已全部跑完"}))
      << joined(seen);
}

struct FailedWrite {
  std::string name;
  std::string when;               // the failing update of the run's row
  std::string expression_status;  // what the failure leaves of the one expression
  // POST /simulations requests made before the failing write.
  int posts = 0;
};

void PrintTo(const FailedWrite& failed, std::ostream* os) { *os << failed.name; }

class ExecutorFailure : public testing_support::ExecutorTest,
                        public ::testing::WithParamInterface<FailedWrite> {};

TEST_P(ExecutorFailure, StopsTheRunWithTheRestartLineAndAnnouncesIt) {
  const FailedWrite& failed = GetParam();
  auto a = app();
  testing_support::insert_run(a->storage(), kRunId, 1);
  // Makes the run-row update that matches `when` fail, so the executor takes its failure path at
  // that step.
  testing_support::fail_run_updates_when(a->storage(), failed.when);
  run_to_end(*a, kRunId);

  const auto run = a->run(kRunId);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, "stopped");
  EXPECT_EQ(run->current_stage.value_or(""), kFailedStage);
  EXPECT_TRUE(run->finished_at);
  const auto rows = testing_support::expression_rows(a->storage(), kRunId);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, failed.expression_status);
  EXPECT_EQ(brain_.count("POST", "/simulations"), failed.posts);
  // The totals are counted again from the rows.
  const std::uint64_t done = failed.expression_status == "completed" ? 1 : 0;
  EXPECT_EQ(run->total_completed, done);
  EXPECT_EQ(testing_support::alpha_rows(a->storage()).size(), done);

  const auto notices = a->sink->of<notifications::TaskFailed>();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].step_name, "step1");
  EXPECT_EQ(notices[0].task_number, kRunId);
  EXPECT_EQ(notices[0].dataset, "analyst4");
  EXPECT_EQ(notices[0].neutralization, "SUBINDUSTRY");
  EXPECT_EQ(notices[0].reason, "任务执行过程中发生异常，已自动停止，可手动继续运行");
  EXPECT_TRUE(a->sink->of<notifications::TaskCompleted>().empty());
  EXPECT_GE(a->events_named("step1:runs-updated"), 1);
  // Exactly one concurrency event, for the run's end by failure.
  EXPECT_EQ(a->events_named("task-concurrency-updated"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, ExecutorFailure,
    ::testing::Values(
        FailedWrite{"TakingOver", "OLD.status = 'queued' AND NEW.status = 'running'", "pending", 0},
        FailedWrite{"BatchLine", "NEW.current_stage LIKE '正在准备回测第%'", "pending", 0},
        FailedWrite{"Completion", "NEW.status = 'completed'", "completed", 1}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zyq::stage_runner
