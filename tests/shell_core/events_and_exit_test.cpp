/*
 * Checks event-name rules and broadcasting through EventHub, the main-window close routine, and
 * the URL scheme filter. An EventHub built with a shell sends each validly named emit to the shell
 * and to listeners of that exact name, and a hub without a shell still reports success. The exit
 * tests install a run stopper and reset it in TearDown. Confirming close stops running tasks,
 * calls the stopper once, and emits the run and concurrency update events if the stopper succeeds.
 * It then asks the shell to exit with code 0, and the later destroyed event does not repeat any of
 * this.
 */
#include <gtest/gtest.h>

#include "base/clock.h"
#include "lib/exit_handling.h"
#include "runtime/app.h"
#include "runtime/event_hub.h"
#include "shell_core/recording_shell.h"

namespace zyq {
namespace {

TEST(EventNames, OnlyLettersDigitsAndFourMarks) {
  // The four allowed marks are colon, hyphen, slash and underscore. A space, a dot, non-ASCII
  // letters, a newline and the empty name are all rejected.
  const std::vector<std::pair<std::string, bool>> rows = {
      {"alphas:changed", true},       {"task-concurrency-updated", true}, {"step1:prepare-progress", true},
      {"a/b_c", true},                {"", false},                       {"alphas changed", false},
      {"runs.updated", false},        {"事件", false},                   {"x\n", false},
  };
  for (const auto& [name, valid] : rows) EXPECT_EQ(is_valid_event_name(name), valid) << name;
  // The step number is spliced into the name, so step 2 gives step2:runs-updated.
  EXPECT_EQ(runs_updated_event_name(2), "step2:runs-updated");
  EXPECT_EQ(prepare_progress_event_name(3), "step3:prepare-progress");
}

TEST(EventHub, BroadcastsOnePayloadTextToViewsAndListeners) {
  testing::RecordingShell shell;
  EventHub hub(&shell);
  std::vector<std::string> heard;
  // listen returns an id used later by unlisten. A listener receives the name and the same payload
  // text the shell received.
  auto id = hub.listen("alphas:sync-updated", [&](const std::string& name, const std::string& payload) {
    heard.push_back(name + " " + payload);
  });
  // Registered under another name, so it must never fire for these emits.
  hub.listen("other", [&](const std::string&, const std::string&) { heard.push_back("wrong listener"); });

  nlohmann::ordered_json payload;
  payload["phase"] = "同步中";
  payload["alpha"] = 1;  // key order is the writer's, not alphabetical
  ASSERT_TRUE(hub.emit("alphas:sync-updated", payload).ok());
  // Emitting without a payload sends the text null.
  ASSERT_TRUE(hub.emit("task-concurrency-updated").ok());

  ASSERT_EQ(shell.events.size(), 2u);
  EXPECT_EQ(shell.events[0], std::make_pair(std::string("alphas:sync-updated"), std::string(R"({"phase":"同步中","alpha":1})")));
  EXPECT_EQ(shell.events[1], std::make_pair(std::string("task-concurrency-updated"), std::string("null")));
  EXPECT_EQ(heard, (std::vector<std::string>{R"(alphas:sync-updated {"phase":"同步中","alpha":1})"}));

  hub.unlisten(id);
  // An emit with an invalid name fails and reaches neither the shell nor any listener.
  EXPECT_FALSE(hub.emit("bad name", JsonText{"1"}).ok());
  ASSERT_TRUE(hub.emit("alphas:sync-updated", JsonText{"2"}).ok());
  // After unlisten the listener hears nothing, while the shell still receives the event.
  EXPECT_EQ(heard.size(), 1u);
  EXPECT_EQ(shell.events.size(), 3u);  // the invalid name reached nobody

  EventHub headless;  // no web view yet: emitting still succeeds
  EXPECT_TRUE(headless.emit("alphas:changed").ok());
}

struct ExitTest : ::testing::Test {
  testing::RecordingShell shell;
  App app{shell, std::make_shared<ManualClock>(), 2};
  // Resets the stopper so that the next test starts with none installed.
  void TearDown() override { set_exit_run_stopper(nullptr); }
};

int g_stopper_calls = 0;
// Both stoppers count their calls, so tests can check that the stopper ran once or not at all.
Status stopper_ok(App&) {
  ++g_stopper_calls;
  return ok_status();
}
Status stopper_fails(App&) {
  ++g_stopper_calls;
  return make_error("当前 Brain 账号工作区未初始化，请先完成 Brain 登录");
}

TEST_F(ExitTest, OtherWindowsAndCancelLeaveEverythingAlone) {
  g_stopper_calls = 0;
  set_exit_run_stopper(&stopper_ok);
  // Only the window labelled "main" triggers the routine. For any other label the handler returns
  // false and asks nothing.
  EXPECT_FALSE(handle_main_window_close(app, "splashscreen", WindowEvent::kCloseRequested));
  EXPECT_FALSE(handle_main_window_close(app, "splashscreen", WindowEvent::kDestroyed));
  EXPECT_TRUE(shell.questions.empty());

  shell.answer_yes = false;
  // When the user answers no, the handler still returns true but stops nothing, emits nothing and
  // does not exit.
  EXPECT_TRUE(handle_main_window_close(app, "main", WindowEvent::kCloseRequested));
  ASSERT_EQ(shell.questions.size(), 1u);
  EXPECT_EQ(shell.questions[0].title, "退出确认");
  EXPECT_EQ(shell.questions[0].message, "确认退出软件吗？");
  EXPECT_EQ(shell.questions[0].yes_label, "退出");
  EXPECT_EQ(shell.questions[0].no_label, "取消");
  EXPECT_EQ(g_stopper_calls, 0);
  EXPECT_TRUE(shell.exit_codes.empty());
  EXPECT_TRUE(shell.events.empty());
}

TEST_F(ExitTest, ConfirmStopsTasksThenRunsThenEmitsAndExitsOnce) {
  g_stopper_calls = 0;
  set_exit_run_stopper(&stopper_ok);
  std::atomic<bool> task_ended{false};
  // The task loops until a stop is requested, so task_ended can only be true if the close routine
  // requested the stop and waited for the task.
  ASSERT_TRUE(app.tasks
                  .start("run-1",
                         [&](std::stop_token st) {
                           while (!st.stop_requested()) std::this_thread::yield();
                           task_ended = true;
                         })
                  .ok());
  EXPECT_TRUE(handle_main_window_close(app, "main", WindowEvent::kCloseRequested));
  EXPECT_TRUE(task_ended);  // joined before the runs were marked stopped
  EXPECT_EQ(g_stopper_calls, 1);
  // The runs-updated event for each of steps 1 to 3, then the concurrency event, all with null
  // payloads and in that order.
  std::vector<std::pair<std::string, std::string>> expected = {{"step1:runs-updated", "null"},
                                                               {"step2:runs-updated", "null"},
                                                               {"step3:runs-updated", "null"},
                                                               {"task-concurrency-updated", "null"}};
  EXPECT_EQ(shell.events, expected);
  EXPECT_EQ(shell.exit_codes, std::vector<int>{0});
  // Nothing may start writing once the runs are marked stopped.
  EXPECT_FALSE(app.tasks.start("run-2", [](std::stop_token) {}).ok());

  // The destroyed window that follows the exit does not run the routine again.
  EXPECT_FALSE(handle_main_window_close(app, "main", WindowEvent::kDestroyed));
  EXPECT_EQ(g_stopper_calls, 1);
  EXPECT_EQ(shell.exit_codes.size(), 1u);
}

TEST_F(ExitTest, AFailedStopEmitsNothingAndStillExitsWithZero) {
  g_stopper_calls = 0;
  set_exit_run_stopper(&stopper_fails);
  // A destroyed window gets no dialog and the handler returns false. The failing stopper
  // suppresses the update events, but the exit with code 0 still happens.
  EXPECT_FALSE(handle_main_window_close(app, "main", WindowEvent::kDestroyed));
  EXPECT_TRUE(shell.questions.empty());  // destroyed: no dialog
  EXPECT_EQ(g_stopper_calls, 1);
  EXPECT_TRUE(shell.events.empty());
  EXPECT_EQ(shell.exit_codes, std::vector<int>{0});
}

}  // namespace
}  // namespace zyq

namespace zyq {
namespace {

TEST(UrlOpener, OnlyWebMailAndPhoneSchemes) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"https://platform.worldquantbrain.com/", true}, {"HTTP://example.com", true},
      {"mailto:someone@example.com", true},             {"tel:+8610123", true},
      {"file:///etc/passwd", false},                     {"javascript:alert(1)", false},
      {"zyq://localhost/index.html", false},             {"https:", false},
      {"http:/x", false},                                {"mailto:", false},
      {"", false},                                       {"//example.com", false},
  };
  // Scheme matching ignores case, so HTTP passes. A bare scheme, http:/x with a single slash, an
  // empty mailto, a scheme-relative URL and any other scheme are refused.
  for (const auto& [url, allowed] : rows) EXPECT_EQ(url_scheme_allowed(url), allowed) << url;
}

}  // namespace
}  // namespace zyq
