// The qualified-alpha check against the fake BRAIN: both modes, the override rule, an
// account without submitted alphas, a failed list call, a submitted alpha without a
// series or with an unreadable cached one, one pacing gate over both phases, the end
// announcement, and the stop.

#include "app_service/alphas/qualified_check.h"

#include <gtest/gtest.h>

#include <thread>

#include "alpha_library/library_fixture.h"
#include "app_state/notification_sink.h"
#include "fake_brain/library_content.h"

namespace zyq::alphas {
namespace {

using testing_support::AlphaRow;

// Collects each delivered notification. The check delivers from its task thread, and the tests
// read `events` only after the check has ended or been joined.
class RecordingSink final : public notifications::NotificationSink {
 public:
  void deliver(notifications::NotificationEvent event) override {
    std::lock_guard lock(mu);
    events.push_back(std::move(event));
  }
  // Guards `events` against the task thread writing while the test thread reads.
  std::mutex mu;
  std::vector<notifications::NotificationEvent> events;
};

// Fixed daily series. A target given the same function as a submitted alpha correlates at 1.0 with
// it; `other` draws a different curve. For example, wave(1) = sin(0.7) + 0.1 ≈ 0.744, while
// other(0) = 3.
double wave(int i) { return std::sin(i * 0.7) + 0.1 * (i % 5); }
double other(int i) { return std::cos(i * 2.9) * 3 + (i % 7); }

// The three stored columns that verdict() reads back; a NULL column comes back as nullopt.
struct Verdict {
  std::optional<double> self_correlation;
  bool override_flag = false;
  std::optional<std::string> reason;
};

class QualifiedCheck : public testing_support::LibraryTest {
 protected:
  // The base set-up runs first. The app's notifications are then routed into a fresh recording
  // sink, so that each test sees only its own completion announcements.
  void SetUp() override {
    LibraryTest::SetUp();
    sink_ = std::make_shared<RecordingSink>();
    state().notifications = sink_;
  }

  // A submitted alpha known to BRAIN and, when `local`, already stored as submitted.
  void add_submitted(const std::string& id, double (*daily)(int), bool local, double sharpe = 1.6) {
    // The alpha always exists in the fake with 40 days of strict PnL. Only with `local` is it also
    // inserted in the library, so a non-local one has to be fetched and stored by the check
    // itself.
    auto a = fake_brain::make_submitted_alpha(id, "2026-05-01T10:00:00-04:00");
    a["is"]["sharpe"] = sharpe;
    brain_.add_alpha(a);
    brain_.set_pnl(id, fake_brain::pnl_strict(fake_brain::pnl_from_daily(40, daily)));
    if (local)
      add({{.id = id,
            .sharpe = sharpe,
            .submitted = "2026-05-01T10:00:00-04:00",
            .status = "ACTIVE"}});
  }

  // Registers the alpha and its 40-day series in the fake, then stores the row as given. The row's
  // own sharpe, self_correlation and override_flag decide whether the check picks it as a target.
  void add_target(AlphaRow row, double (*daily)(int)) {
    brain_.add_alpha(fake_brain::make_alpha(row.id, row.created, "x", 1.5, 1.2, 0.2));
    brain_.set_pnl(row.id, fake_brain::pnl_strict(fake_brain::pnl_from_daily(40, daily)));
    add({row});
  }

  // Builds the request from JSON the way a caller would send it. EXPECT is used rather than ASSERT
  // because gtest's ASSERT macros only work in functions returning void.
  QualifiedAlphaCheckStatus run(const std::string& mode,
                                nlohmann::json query = nlohmann::json::object()) {
    auto request = json::read_json_value<QualifiedAlphaCheckRequest>(
        nlohmann::json{{"query", query}, {"mode", mode}});
    EXPECT_TRUE(request.ok());
    auto parsed = parse_qualified_check_mode(request->mode);
    EXPECT_TRUE(parsed.ok());
    // The start returns while the task is still running (the stop test reads its running status),
    // so the result comes from polling.
    start_qualified_alpha_check(app(), *request, *parsed, client(), workspace().db_path);
    return wait_idle();
  }

  // Real time, bounded: the task's own waits pass at once on the stepping clock.
  QualifiedAlphaCheckStatus wait_idle() {
    // 6000 rounds of 5 ms give about 30 s of real time. The check counts as idle only when the
    // status says it stopped and the registry holds no live task, so its last database writes are
    // done before verdict() reads them.
    for (int i = 0; i < 6000; ++i) {
      auto s = snapshot(*state().qualified_check_status);
      if (!s.is_running && app().tasks.live_keys().empty()) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // ADD_FAILURE records the failure but still returns the latest snapshot, since FAIL cannot be
    // used in a function that returns a value.
    ADD_FAILURE() << "the check did not end";
    return snapshot(*state().qualified_check_status);
  }

  // Reads one alpha's verdict. A missing row fails the step expectation. The override column is
  // stored as an integer, and any nonzero value reads as true.
  Verdict verdict(const std::string& id) {
    auto c = db();
    auto stmt = c.prepare(
        "SELECT self_correlation, submission_override, submission_override_reason FROM alphas "
        "WHERE alpha_id = ?1");
    stmt->bind_text(1, id);
    EXPECT_TRUE(*stmt->step());
    return {stmt->opt_real(0), stmt->int64(1) != 0, stmt->opt_text(2)};
  }

  int pnl_requests() { return brain_.count("GET", "/alphas/") - brain_.count("GET", "/alphas/X"); }

  std::shared_ptr<RecordingSink> sink_;
};

// Trace: S1 has Sharpe 1.6. HIGH correlates 1.0 with S1 and has 1.9 ≥ 1.1 × 1.6 = 1.76, so it is
// let through with the reason. SAME also correlates 1.0 but has only 1.5 < 1.76, so it is blocked.
// FREE's series stays below 0.7, so it is submittable. That gives 2 submittable and 1 blocked out
// of 3 targets; LOW is not a target at all.
TEST_F(QualifiedCheck, FullCheckAppliesTheOverrideRuleAndAnnouncesItsEnd) {
  add_submitted("S1", wave, true, 1.6);
  add_submitted("S2", other, false);  // not yet local: fetched, stored, paused after
  add_target({.id = "HIGH", .created = "2026-05-04", .sharpe = 1.9}, wave);  // at least 1.1 x 1.6
  add_target({.id = "SAME", .created = "2026-05-03", .sharpe = 1.5}, wave);
  add_target({.id = "FREE", .created = "2026-05-02", .sharpe = 1.5},
             [](int i) { return (i % 3) * 1.0 - (i % 2); });
  add({{.id = "LOW", .sharpe = 0.5}});  // not qualified: never a target

  auto s = run("FULL");
  EXPECT_FALSE(s.is_running);
  EXPECT_EQ(s.phase, "达标 Alpha 可提交检查完成，结果已更新");
  EXPECT_FALSE(s.last_error);
  EXPECT_EQ(s.scope_label, "全部检查 · 全部数据");
  // Both submitted alphas count, including S2, which existed only in the fake before the run.
  EXPECT_EQ(s.total_submitted_count, 2u);
  EXPECT_EQ(s.processed_submitted_count, 2u);
  EXPECT_EQ(s.total_target_count, 3u);
  EXPECT_EQ(s.success_target_count, 3u);
  EXPECT_EQ(s.submittable_target_count, 2u);
  EXPECT_EQ(s.blocked_target_count, 1u);

  const auto high = verdict("HIGH");
  EXPECT_NEAR(*high.self_correlation, 1.0, 1e-9);
  EXPECT_TRUE(high.override_flag);
  EXPECT_EQ(high.reason, "高相关但 Sharpe 比相关池最高者高出 10%，允许提交");
  const auto same = verdict("SAME");
  EXPECT_NEAR(*same.self_correlation, 1.0, 1e-9);
  EXPECT_FALSE(same.override_flag);
  EXPECT_LT(*verdict("FREE").self_correlation, 0.7);
  // S2 was stored as submitted from BRAIN's record.
  EXPECT_TRUE(verdict("S2").self_correlation == std::nullopt);

  // Exactly one announcement, made at the end. Its `processed` count is the three targets, not the
  // submitted alphas, and the library reports at least one change.
  ASSERT_EQ(sink_->events.size(), 1u);
  const auto& done = std::get<notifications::QualifiedCheckCompleted>(sink_->events[0]);
  EXPECT_EQ(done.subtitle, "全部检查 · 全部数据");
  EXPECT_EQ(done.processed, 3u);
  EXPECT_EQ(done.submittable, 2u);
  EXPECT_GE(process_->changed_count(), 1);
}

TEST_F(QualifiedCheck, OneGatePacesEveryProfitAndLossRequestOfBothPhases) {
  add_submitted("S1", wave, true);
  add_submitted("S2", other, true);
  add_target({.id = "T1", .created = "2026-05-04"}, wave);
  add_target({.id = "T2", .created = "2026-05-03"}, other);
  // The lowercase mode parses too; mode names are read without regard to case.
  auto s = run("full");
  // Four PnL fetches through one gate: the first passes at once and each later one waits 1 s, so
  // three waits give 3000 ms.
  EXPECT_EQ(s.success_target_count, 2u);
  // Four requests (S1, S2 in the first phase, T1, T2 in the second), a second apart;
  // no other wait happens on this road.
  EXPECT_EQ(clock_->slept(), std::chrono::milliseconds(3000));
}

// Four targets, of which three are checked. AT sits exactly at the 0.7 limit and is the one left
// out, which keeps its stored value. LOW at 0.69 is below the limit and is checked again, and OVR
// above the limit is still checked because it carries an override.
TEST_F(QualifiedCheck, FastCheckSkipsCheckedAlphasAtOrAboveTheLimit) {
  add_submitted("S1", wave, true);
  add_target({.id = "NEW", .created = "2026-05-04"}, other);
  add_target({.id = "LOW", .created = "2026-05-03", .self_correlation = 0.69}, other);
  add_target({.id = "AT", .created = "2026-05-02", .self_correlation = 0.7}, other);
  add_target(
      {.id = "OVR", .created = "2026-05-01", .self_correlation = 0.95, .override_flag = true},
      other);
  // The query only filters by category, with no date range, so the label's data part stays the
  // all-data text.
  auto s = run("fast", {{"category", "submittable"}});
  EXPECT_EQ(s.total_target_count, 3u);
  EXPECT_EQ(s.scope_label, "快速检查 · 全部数据");
  EXPECT_EQ(verdict("AT").self_correlation, 0.7);  // untouched
}

// Two runs over the same library: a failed account list must leave every verdict as it was, and a
// list with no submitted alpha must let every target through.
TEST_F(QualifiedCheck, NoSubmittedAlphaMakesEveryTargetSubmittableOnlyWhenTheListSaysSo) {
  add_target({.id = "T1", .created = "2026-05-04"}, wave);
  add_target({.id = "T2", .created = "2026-05-03", .self_correlation = 0.9},
             wave);  // widened in fast mode

  // The list call fails: nothing is waved through, the check ends as failed.
  fake_brain::CannedResponse broken{500, {}, "oops"};
  // The pushed reply is used up by the first run's list call; the second run gets the fake's
  // ordinary answer, which holds no submitted alpha.
  brain_.push_response("GET", "/users/self/alphas", broken);
  auto failed = run("fast");
  EXPECT_EQ(failed.phase, "达标 Alpha 可提交检查结束，但存在失败记录");
  ASSERT_TRUE(failed.last_error);
  EXPECT_FALSE(verdict("T1").override_flag);
  EXPECT_EQ(verdict("T2").self_correlation, 0.9);
  // A check that ends with a failure makes no completion announcement.
  EXPECT_TRUE(sink_->events.empty());

  // With no submitted alpha there is nothing to correlate against, so each target gets its
  // self-correlation cleared, the override set and the fixed reason.
  auto s = run("fast");
  EXPECT_EQ(s.phase, "达标 Alpha 可提交检查完成，结果已更新");
  EXPECT_EQ(s.total_target_count, 2u);
  EXPECT_EQ(s.submittable_target_count, 2u);
  for (const char* id : {"T1", "T2"}) {
    const auto v = verdict(id);
    EXPECT_TRUE(v.override_flag) << id;
    EXPECT_FALSE(v.self_correlation) << id;
    EXPECT_EQ(v.reason, "当前账号没有已提交 Alpha，直接纳入可提交") << id;
  }
}

// BAD's series cannot be found. The check skips BAD and finishes without an error, and T1 is still
// judged against S1 alone, at 1.0.
TEST_F(QualifiedCheck, SubmittedAlphaWithoutSeriesIsSkippedNotFatal) {
  add_submitted("S1", wave, true);
  add_submitted("BAD", wave, true);
  brain_.set_response("GET", "/alphas/BAD/recordsets/pnl", fake_brain::pnl_not_found());
  add_target({.id = "T1", .created = "2026-05-04"}, wave);
  auto s = run("full");
  EXPECT_EQ(s.phase, "达标 Alpha 可提交检查完成，结果已更新");
  EXPECT_FALSE(s.last_error);
  EXPECT_EQ(s.success_target_count, 1u);
  EXPECT_NEAR(*verdict("T1").self_correlation, 1.0, 1e-9);
  // Its retries were spent once, in the first phase.
  EXPECT_EQ(brain_.count("GET", "/alphas/BAD/recordsets/pnl"), 3);
}

// The cache is read before any fetch, so an unreadable cached row for S1 stops the check with the
// parse error and S1 is never requested.
TEST_F(QualifiedCheck, UnreadableCachedSeriesOfASubmittedAlphaEndsTheCheckUnfetched) {
  add_submitted("S1", wave, true);
  add_target({.id = "T1", .created = "2026-05-04"}, wave);
  {
    // The braces end the statement's and connection's scope before the check opens the database.
    auto c = db();
    auto stmt = c.prepare(
        "INSERT INTO alpha_pnl_series_cache(alpha_id, series_json, processed_at) "
        "VALUES(?1, ?2, ?3)");
    stmt->bind_text(1, "S1").bind_text(2, R"([["2024-13-40",1.0]])").bind_text(3, "2026-05-01");
    ASSERT_TRUE(stmt->run().ok());
  }
  auto s = run("full");
  EXPECT_EQ(s.phase, "达标 Alpha 可提交检查结束，但存在失败记录");
  EXPECT_EQ(s.last_error, "invalid pnl date `2024-13-40`, expected YYYY-MM-DD");
  EXPECT_EQ(brain_.count("GET", "/alphas/S1/recordsets/pnl"), 0);
}

// T1 starts with a stored 0.3 and an override. When its own series cannot be parsed, both are
// cleared, T1 is counted as failed, and the check as a whole still reports completion with no
// last_error.
TEST_F(QualifiedCheck, FailedTargetLosesItsVerdictAndIsCounted) {
  add_submitted("S1", wave, true);
  add_target({.id = "T1", .created = "2026-05-04", .self_correlation = 0.3, .override_flag = true},
             wave);
  brain_.set_response("GET", "/alphas/T1/recordsets/pnl", fake_brain::pnl_not_json());
  auto s = run("full");
  EXPECT_EQ(s.failed_target_count, 1u);
  EXPECT_EQ(s.phase, "达标 Alpha 可提交检查完成，结果已更新");
  EXPECT_FALSE(s.last_error);
  const auto v = verdict("T1");
  EXPECT_FALSE(v.self_correlation);
  EXPECT_FALSE(v.override_flag);
}

// The 400 ms list reply keeps the fast run busy. A second start in full mode during that time gets
// back the running fast run's status instead of starting a new run.
TEST_F(QualifiedCheck, StartWhileRunningAnswersTheRunningStatusAndStopEndsIt) {
  add_submitted("S1", wave, true);
  add_target({.id = "T1", .created = "2026-05-04"}, wave);
  fake_brain::CannedResponse slow{200, {}, R"({"count":1,"results":[]})"};
  slow.delay = std::chrono::milliseconds(400);
  brain_.push_response("GET", "/users/self/alphas", slow);
  // A default request carries an empty query, which is why the label reads all data.
  QualifiedAlphaCheckRequest request;
  auto first = start_qualified_alpha_check(app(), request, QualifiedAlphaCheckMode::fast, client(),
                                           workspace().db_path);
  EXPECT_EQ(first["isRunning"], true);
  auto second = start_qualified_alpha_check(app(), request, QualifiedAlphaCheckMode::full, client(),
                                            workspace().db_path);
  EXPECT_EQ(second["scopeLabel"], "快速检查 · 全部数据");
  // An account switch stops and joins the registry's tasks.
  app().tasks.stop_all_and_join();
  auto s = snapshot(*state().qualified_check_status);
  // A stop records its own last_error and makes no announcement.
  EXPECT_FALSE(s.is_running);
  EXPECT_EQ(s.last_error, "qualified alpha check stopped because its workspace was closed");
  EXPECT_TRUE(sink_->events.empty());
}

// Modes are whole words matched without regard to case, and a missing mode means fast. A leading
// space, an unknown word and the empty string are refused, with the raw text appended to the
// error.
TEST(QualifiedCheckText, ModesAndScopeLabels) {
  for (const char* ok : {"fast", "FULL", "Fast"})
    EXPECT_TRUE(parse_qualified_check_mode(std::string(ok)).ok()) << ok;
  EXPECT_EQ(*parse_qualified_check_mode(std::nullopt), QualifiedAlphaCheckMode::fast);
  for (const char* bad : {" fast", "quick", ""}) {
    auto r = parse_qualified_check_mode(std::string(bad));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), std::string("invalid qualified alpha check mode: ") + bad);
  }
  LocalAlphaListQuery q;
  q.date_created_gte = "2026-01-01";
  q.date_created_lte = "2026-01-07";
  // Both ends of the range count: the 1st through the 7th of a month is seven days. A range whose
  // end comes before its start is not counted as days; both dates are spelled out instead.
  EXPECT_EQ(qualified_check_scope_label(QualifiedAlphaCheckMode::full, q),
            "全部检查 · 近 7 天数据");
  q.date_created_lte = "2025-12-01";
  EXPECT_EQ(qualified_check_scope_label(QualifiedAlphaCheckMode::fast, q),
            "快速检查 · 2026-01-01 至 2025-12-01");
}

}  // namespace
}  // namespace zyq::alphas
