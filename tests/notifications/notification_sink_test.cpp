// The Feishu sink and the two starters that exist: one card per event, silence when
// the settings say so, a starter that never waits on the robot, a failing robot logged
// without secrets, the recovery's failed-run events and the sync's completion event.

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <future>
#include <set>
#include <sstream>

#include "app_service/alphas/alpha_sync.h"
#include "base/log.h"
#include "commands/auth_commands.h"
#include "notifications/fake_feishu_robot.h"
#include "notifications/feishu_sink.h"
#include "notifications/notification_app.h"
#include "notifications/send_event_notification.h"
#include "signin_sync/stepping_clock.h"
#include "storage/db/app_databases.h"

namespace zyq::notifications {
namespace {

using nlohmann::json;
using testing_support::FakeFeishuRobot;

// Each test gets a fresh NotificationApp and a robot that accepts only cards signed with
// robot-secret.
class NotificationSink : public ::testing::Test {
 protected:
  // Saves through the real save command, so its checks apply; a null switches value leaves
  // eventSettings out of the input.
  void save(const std::string& url, const std::string& secret, json switches = nullptr) {
    json in = {{"webhookUrl", url}, {"secret", secret}};
    if (!switches.is_null()) in["eventSettings"] = switches;
    auto reply = p.call("save_feishu_notification_config", {{"input", in}});
    ASSERT_TRUE(reply.ok) << reply.value.text;
  }
  // Sends one event synchronously, reading the settings from storage at that moment, and returns
  // whether it was sent, skipped or failed.
  NotifyOutcome notify(const NotificationEvent& event) {
    return notify_feishu_event(p.app.state->storage, event);
  }

  testing_support::NotificationApp p;
  // Declared after p, so the robot is destroyed before the app.
  FakeFeishuRobot robot{"robot-secret"};
};

TEST_F(NotificationSink, EveryFinishedRunGetsItsOwnCard) {
  save(robot.url(), "robot-secret");
  // The real sink posts on the app's pool, so send_event_notification returns before the cards
  // arrive and the test has to wait for them.
  p.app.state->notifications = make_feishu_notification_sink(p.app.pool, p.app.state->storage);
  std::set<std::string> runs;
  for (int i = 0; i < 6; ++i) {
    const std::string id = "run-" + std::to_string(i);
    // The expected first field of each card, the task-number line.
    runs.insert("**任务编号**\n" + id);
    send_event_notification(*p.app.state,
                            TaskCompleted{"step1", id, "analyst4", "MARKET", "3 秒", 10, 9, 1, 2});
  }
  ASSERT_TRUE(robot.wait_for(6));
  std::set<std::string> seen;
  for (const auto& r : robot.received()) {
    EXPECT_TRUE(r.signature_ok);
    EXPECT_EQ(r.json["card"]["header"]["title"]["content"], "一阶段任务完成");
    seen.insert(r.json["card"]["elements"][0]["fields"][0]["text"]["content"].get<std::string>());
  }
  // Comparing sets pins that every run id arrived, not the order in which the cards did.
  EXPECT_EQ(seen, runs);
}

TEST_F(NotificationSink, SettingsThatSaySilenceSendNothing) {
  const std::vector<std::pair<const char*, NotificationEvent>> kinds = {
      {"qualifiedFound", QualifiedFound{"step1", "abcdefgh"}},
      {"taskCompleted", TaskCompleted{"step2", "r"}},
      {"taskFailed", TaskFailed{"step3", "r", "", "", "x"}},
      {"alphaSyncCompleted", AlphaSyncCompleted{}},
      {"qualifiedCheckCompleted", QualifiedCheckCompleted{}},
  };
  // Before any save there is no settings row, so the event is skipped.
  EXPECT_EQ(notify(TaskFailed{}), NotifyOutcome::skipped);  // nothing saved yet
  for (const auto& [off, event] : kinds) {
    SCOPED_TRACE(off);
    json switches = {{"qualifiedFound", true},
                     {"taskCompleted", true},
                     {"taskFailed", true},
                     {"alphaSyncCompleted", true},
                     {"qualifiedCheckCompleted", true}};
    // Exactly one switch off per pass, named by the kind being sent.
    switches[off] = false;
    save(robot.url(), "robot-secret", switches);
    EXPECT_EQ(notify(event), NotifyOutcome::skipped);
  }
  // An address without a secret (written outside the save command), or settings that
  // do not read: silent too.
  p.store_raw(R"({"webhookUrl":")" + robot.url() + R"(","secret":"\u3000"})");
  EXPECT_EQ(notify(TaskFailed{}), NotifyOutcome::skipped);
  // An empty eventSettings object is not taken as valid settings either.
  p.store_raw(R"({"webhookUrl":")" + robot.url() +
              R"(","secret":"robot-secret","eventSettings":{}})");
  EXPECT_EQ(notify(TaskFailed{}), NotifyOutcome::skipped);
  // None of the skipped events reached the robot.
  EXPECT_TRUE(robot.received().empty());

  // The change of a switch counts for the very next event.
  save(robot.url(), "robot-secret");
  EXPECT_EQ(notify(TaskFailed{}), NotifyOutcome::sent);
  EXPECT_EQ(robot.received().size(), 1u);
}

TEST_F(NotificationSink, ARobotThatNeverAnswersDoesNotHoldTheStarter) {
  save(robot.url(), "robot-secret");
  FeishuPostOptions options;
  // A 2 s post timeout, longer than the 1 s the starter is given below.
  options.timeout = std::chrono::milliseconds(2000);
  p.app.state->notifications =
      make_feishu_notification_sink(p.app.pool, p.app.state->storage, options);
  robot.hold();
  // The sends run on their own thread so the test can time how long they block.
  auto starter = std::async(std::launch::async, [&] {
    for (std::uint64_t i = 0; i < 3; ++i)
      send_event_notification(*p.app.state, QualifiedFound{"step1", "r", "d", "n", 9, i, 1});
  });
  // Done within 1 s, well under the 2 s post timeout, so no send waited for the robot's answer.
  EXPECT_EQ(starter.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  // The cards are still on their way while the starter is long done.
  EXPECT_TRUE(robot.wait_for(3));
  // Lets the held handlers answer before the robot and the app are torn down.
  robot.release();
}

TEST_F(NotificationSink, AHangingRobotHoldsOnlyAFewPoolThreads) {
  save(robot.url(), "robot-secret");
  p.app.state->notifications = make_feishu_notification_sink(p.app.pool, p.app.state->storage);
  robot.hold();
  for (std::uint64_t i = 0; i < 12; ++i)
    send_event_notification(*p.app.state, QualifiedFound{"step1", "r", "d", "n", 12, i, 1});
  // Four of the twelve reach the held robot.
  ASSERT_TRUE(robot.wait_for(4));
  // The other events wait in the sink, not on pool threads.
  EXPECT_FALSE(robot.wait_for(5, std::chrono::milliseconds(300)));
  // The pool (8 threads here) still runs other work while the robot hangs.
  std::promise<void> ran;
  // The pool still accepts and runs a new task, so the held posts have not used up its threads.
  ASSERT_TRUE(p.app.pool.spawn([&] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  robot.release();
  // Once released, the waiting events drain until all twelve have arrived.
  EXPECT_TRUE(robot.wait_for(12));
}

TEST_F(NotificationSink, AFailingRobotIsLoggedWithoutTheSecretOrTheSignature) {
  std::ostringstream out;
  auto log = logger("zyq_qorvel_lib::notifications");
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  // The capture sink is added only for this send and removed after the flush, so later tests do
  // not write into it.
  log->sinks().push_back(sink);
  log->set_level(spdlog::level::info);

  // The wrong secret makes the robot answer with its signature mismatch, which the sink reports as
  // failed.
  save(robot.url(), "wrong-secret");
  EXPECT_EQ(notify(TaskFailed{"step1", "r1", "d", "n", "x"}), NotifyOutcome::failed);
  log->flush();
  log->sinks().pop_back();

  const std::string text = out.str();
  EXPECT_NE(text.find("feishu webhook rejected message"), std::string::npos) << text;
  const auto got = robot.received();
  ASSERT_EQ(got.size(), 1u);
  // Neither the secret, nor the signature actually sent, nor the token part of the webhook URL
  // appears in the log.
  EXPECT_EQ(text.find("wrong-secret"), std::string::npos) << text;
  EXPECT_EQ(text.find(got[0].json["sign"].get<std::string>()), std::string::npos) << text;
  EXPECT_EQ(text.find("test-token"), std::string::npos) << text;
}

TEST_F(NotificationSink, RecoveredRunsAreAnnouncedAsFailedTasks) {
  // A recording sink takes the place of Feishu, so the recovered events can be read directly.
  auto recording = std::make_shared<testing_support::RecordingSink>();
  p.app.state->notifications = recording;
  // A previous process left three runs active and one finished.
  testing_support::activate_workspace(*p.app.state, "UX1");
  {
    auto db = open_active_workspace_db(p.app.state->storage);
    ASSERT_TRUE(db.ok());
    // Three rows in active states (running, queued, stopping) and one completed row, which must
    // not be announced.
    ASSERT_TRUE(db->exec("INSERT INTO step_runs (id, step_name, strategy_id, dataset_id, region, "
                         "delay, universe, "
                         "instrument_type, neutralization, scope_hash, consumption_scope_hash, "
                         "n_jobs, max_run, "
                         "status, created_at, updated_at) VALUES "
                         "('run-a-0123456789', 'step1', 's', 'ds-a', 'USA', 1, 'TOP3000', "
                         "'EQUITY', 'MARKET', 'h', "
                         "'c', 1, 1, 'running', 't0', 't0'), "
                         "('run-b', 'step2', 's', 'ds-b', 'USA', 1, 'TOP3000', 'EQUITY', 'SECTOR', "
                         "'h', 'c', 1, 1, "
                         "'queued', 't0', 't0'), "
                         "('run-c', 'step3', 's', 'ds-c', 'USA', 1, 'TOP3000', 'EQUITY', 'NONE', "
                         "'h', 'c', 1, 1, "
                         "'stopping', 't0', 't0'), "
                         "('run-d', 'step1', 's', 'ds-d', 'USA', 1, 'TOP3000', 'EQUITY', 'NONE', "
                         "'h', 'c', 1, 1, "
                         "'completed', 't0', 't0')")
                    .ok());
  }
  // The next process signs in to the same account.
  { ActiveWorkspaceSlot::Lock(*p.app.state->storage.active_workspace).value().reset(); }
  // Activating the workspace again runs the recovery of runs left active.
  ASSERT_TRUE(commands::activate_signed_in_workspace(p.app, "UX1").ok());

  const auto events = recording->events();
  // One event per active run; the completed run yields none.
  ASSERT_EQ(events.size(), 3u);
  std::set<std::string> ids;
  for (const auto& e : events) {
    const auto* failed = std::get_if<TaskFailed>(&e);
    ASSERT_NE(failed, nullptr);
    ids.insert(failed->task_number);
    EXPECT_EQ(failed->reason,
              "应用已重启或上次运行异常中断，任务已停止，可在TolvaneAlpha工具点击继续运行");
    // The full run id is kept, and step, dataset and neutralization come from that run's row.
    if (failed->task_number == "run-a-0123456789") {
      EXPECT_EQ(failed->step_name, "step1");
      EXPECT_EQ(failed->dataset, "ds-a");
      EXPECT_EQ(failed->neutralization, "MARKET");
    }
  }
  EXPECT_EQ(ids, (std::set<std::string>{"run-a-0123456789", "run-b", "run-c"}));

  // With the settings present, each of them is one red card; with taskFailed off, none.
  save(robot.url(), "robot-secret");
  for (const auto& e : events) EXPECT_EQ(notify(e), NotifyOutcome::sent);
  ASSERT_EQ(robot.received().size(), 3u);
  // Each recovered event renders as the red failed-task card.
  for (const auto& r : robot.received()) EXPECT_EQ(r.json["card"]["header"]["template"], "red");
  save(robot.url(), "robot-secret",
       {{"qualifiedFound", true},
        {"taskCompleted", true},
        {"taskFailed", false},
        {"alphaSyncCompleted", true},
        {"qualifiedCheckCompleted", true}});
  // With taskFailed off all three are skipped, and the robot's count stays at three.
  for (const auto& e : events) EXPECT_EQ(notify(e), NotifyOutcome::skipped);
  EXPECT_EQ(robot.received().size(), 3u);
}

// Runs a real alpha sync on an app with a stepping clock and four pool threads, with a recording
// sink for notifications; the alphas:changed event serves as the signal that the sync has ended.
class SyncCompletion : public ::testing::Test {
 protected:
  SyncCompletion() {
    app.state = testing_support::make_test_state(dir.path());
    app.state->notifications = recording;
    testing_support::activate_workspace(*app.state, "UX1");
    // Counted under mu, so run() can wait for the sync to end on the condition variable.
    app.events.listen("alphas:changed", [this](const std::string&, const std::string&) {
      std::lock_guard lock(mu);
      ++ended;
      cv.notify_all();
    });
  }
  // Joins the sync task before the sink and the waiting state it uses are destroyed.
  ~SyncCompletion() override { app.tasks.stop_all_and_join(); }

  void run(const alphas::AlphaSyncRequest& request, alphas::AlphaSyncSource source) {
    auto path = alphas::active_workspace_path(app.state->storage);
    ASSERT_TRUE(path.ok());
    alphas::start_alpha_sync(app, request, std::move(source), *path);
    std::unique_lock lock(mu);
    // Waits up to 30 s for at least one alphas:changed event.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return ended > 0; }));
  }

  testing_support::TempFolder dir;
  zyq::testing::RecordingShell shell;
  App app{shell, std::make_shared<testing_support::SteppingClock>(), 4};
  std::shared_ptr<testing_support::RecordingSink> recording =
      std::make_shared<testing_support::RecordingSink>();
  std::mutex mu;
  std::condition_variable cv;
  int ended = 0;
};

TEST_F(SyncCompletion, ASucceededSyncHandsOverItsCounts) {
  alphas::AlphaSyncSource empty;
  // One empty slice, so nothing is scanned and detail is never reached.
  empty.list = [](const alphas::AlphaListRequest&) -> Result<alphas::AlphaListSlice> {
    return alphas::AlphaListSlice{};
  };
  empty.detail = [](const std::string&) -> Result<AlphaItemDto> { return make_error("unused"); };
  // The two bounds span seven days when both ends are counted, giving the seven-day label below.
  run({"2026-03-01", "2026-03-07"}, empty);
  const auto events = recording->events();
  ASSERT_EQ(events.size(), 1u);
  const auto* done = std::get_if<AlphaSyncCompleted>(&events[0]);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->subtitle, std::optional<std::string>("近 7 天数据"));
  // Elapsed time is given in whole seconds, here zero.
  EXPECT_EQ(done->elapsed, std::optional<std::string>("0 秒"));
  EXPECT_EQ(done->scanned, 0u);
  EXPECT_EQ(done->failed, 0u);
}

TEST_F(SyncCompletion, AFailedSyncHandsOverNothing) {
  alphas::AlphaSyncSource failing;
  // Listing fails at once, so the sync ends in failure.
  failing.list = [](const alphas::AlphaListRequest&) -> Result<alphas::AlphaListSlice> {
    return make_error("HTTP 503");
  };
  failing.detail = [](const std::string&) -> Result<AlphaItemDto> { return make_error("unused"); };
  run({"2026-03-01", std::nullopt}, failing);
  // The sync still ended (run() saw alphas:changed), yet no completion event was handed over.
  EXPECT_TRUE(recording->events().empty());
}

}  // namespace
}  // namespace zyq::notifications
