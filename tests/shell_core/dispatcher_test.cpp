/*
 * Exercises run_command and invoke_handler with small test commands and a few catalogue rows.
 * kEcho binds echo_run to two keys so that decoded values show up in the reply. g_body_runs counts
 * entries into a body, so a test can prove that a refusal stopped before the body ran. The fixture
 * resets that counter and clears any installed workspace guard. Other tests cover which error text
 * is answered, the order of decoding and guard, unknown names, the timed splash command driven by
 * a ManualClock, and the progress channel argument reader.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "base/clock.h"
#include "base/utf8.h"
#include "commands/catalogue.h"
#include "commands/progress_channel.h"
#include "commands/startup_commands.h"
#include "shell_core/recording_shell.h"

namespace zyq::commands {
namespace {

std::atomic<int> g_body_runs{0};

// Echoes both decoded values through ordered_json, so the reply keeps runId before extra rather
// than sorting the keys.
Result<JsonText> echo_run(App&, const std::string& run_id, const nlohmann::json& extra) {
  ++g_body_runs;
  nlohmann::ordered_json out;
  out["runId"] = run_id;
  out["extra"] = extra;
  return JsonText::of(out);
}

// An error with a context layer added. The reply carries only the outermost context text, so
// "outer text" must not appear in it.
Result<JsonText> failing(App&) { return make_error("outer text").context("外层的中文错误"); }

// A failure whose value is a JSON object, used to show that object failures are answered verbatim
// rather than wrapped in a string.
CommandReply rejecting(App&, const std::string& alpha_id) {
  return CommandReply::failure_value(
      JsonText{R"({"endpoint":"brain_ready","alphaId":")" + alpha_id + "\"}"});
}

struct DispatcherTest : ::testing::Test {
  testing::RecordingShell shell;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  App app{shell, clock, 4};
  void SetUp() override { g_body_runs = 0; }
  // Clears the workspace guard so that a guard set by one test cannot affect later tests.
  void TearDown() override { set_workspace_guard(nullptr); }
};

// The key order in bind follows the body's parameters after App&: runId feeds run_id and extra
// feeds extra.
const CommandSpec kEcho{"test_echo", Runs::kSync, Guard::kNone,
                        bind<&echo_run, "runId", "extra">()};

TEST_F(DispatcherTest, DecodingFailuresAnswerTheTextAndSkipTheBody) {
  struct Row {
    const char* what;
    CommandCall call;
    std::string expected;
  };
  // Keys are decoded in declared order and decoding stops at the first failure. With runId present
  // but extra absent, the error names extra.
  const std::vector<Row> rows = {
      {"missing key",
       {"test_echo", {{"extra", 1}}},
       "invalid args `runId` for command `test_echo`: command test_echo missing required key "
       "runId"},
      {"snake case counts as missing",
       {"test_echo", {{"run_id", "r1"}, {"extra", 1}}},
       "invalid args `runId` for command `test_echo`: command test_echo missing required key "
       "runId"},
      {"second key missing",
       {"test_echo", {{"runId", "r1"}}},
       "invalid args `extra` for command `test_echo`: command test_echo missing required key "
       "extra"},
      {"wrong type",
       {"test_echo", {{"runId", 5}, {"extra", 1}}},
       "invalid args `runId` for command `test_echo`: invalid type: integer `5`, expected a "
       "string"},
      {"null text",
       {"test_echo", {{"runId", nullptr}, {"extra", 1}}},
       "invalid args `runId` for command `test_echo`: invalid type: null, expected a string"},
      {"bytes payload",
       {"test_echo", nlohmann::json::object(), true},
       "invalid args `runId` for command `test_echo`: command test_echo expected a value for key "
       "runId but "
       "the IPC call used a bytes payload"},
  };
  for (const auto& row : rows) {
    CommandReply reply = run_command(app, kEcho, row.call);
    EXPECT_FALSE(reply.ok) << row.what;
    // Replies carry JSON text, so the expected plain string is JSON-encoded, quotes included,
    // before the comparison.
    EXPECT_EQ(reply.value.text, nlohmann::json(row.expected).dump()) << row.what;
  }
  // Zero proves that every refusal came before the body.
  EXPECT_EQ(g_body_runs, 0);
}

// A refusal may quote the value it refused; a huge one is cut on a character boundary.
TEST(InvalidArgsText, CutsAHugeReasonShort) {
  // A quoted 5 MiB value. The result must stay under 500 bytes while keeping the prefix and the
  // start of the reason.
  const std::string reason = "invalid type: string \"" + std::string(5 * 1024 * 1024, 'x') + "\"";
  const std::string text = invalid_args_text("test_echo", "runId", reason);
  EXPECT_LT(text.size(), 500u);
  EXPECT_EQ(
      text.rfind("invalid args `runId` for command `test_echo`: invalid type: string \"xxx", 0),
      0u);
  // The suffix reports the original length: 22 bytes of prefix, 5242880 x's and a closing quote
  // give "... (5242903 bytes in all)".
  EXPECT_TRUE(text.ends_with("... (" + std::to_string(reason.size()) + " bytes in all)")) << text;
  // 299 ASCII bytes are followed by two three-byte characters. If the cut falls inside one of
  // them, it must step back so the output stays valid UTF-8.
  const std::string chinese = invalid_args_text("c", "k", std::string(299, 'a') + "名名");
  EXPECT_TRUE(is_valid_utf8(chinese));
}

TEST_F(DispatcherTest, DecodedArgumentsReachTheBodyAndExtraKeysAreIgnored) {
  // The unrelated zeta key is ignored, and extra accepts an array because it takes any JSON.
  CommandReply reply =
      run_command(app, kEcho, {"test_echo", {{"zeta", 1}, {"runId", "r-1"}, {"extra", {1, 2}}}});
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value.text, R"({"runId":"r-1","extra":[1,2]})");
}

TEST_F(DispatcherTest, ErrorsAnswerTheOutermostTextAndObjectsPassUnchanged) {
  CommandSpec fail{"test_fail", Runs::kSync, Guard::kNone, bind<&failing>()};
  CommandReply reply = run_command(app, fail, {"test_fail"});
  EXPECT_FALSE(reply.ok);
  // Only the context text reaches the reply, as a JSON string.
  EXPECT_EQ(reply.value.text, "\"外层的中文错误\"");

  CommandSpec reject{"test_reject", Runs::kSync, Guard::kNone, bind<&rejecting, "alphaId">()};
  reply = run_command(app, reject, {"test_reject", {{"alphaId", "a1"}}});
  EXPECT_FALSE(reply.ok);
  // An object failure value is answered as it stands, not wrapped in a string.
  EXPECT_EQ(reply.value.text, R"({"endpoint":"brain_ready","alphaId":"a1"})");
}

TEST_F(DispatcherTest, GuardRunsAfterDecodingAndItsRefusalStopsTheBody) {
  CommandSpec guarded{"test_guarded", Runs::kSync, Guard::kWorkspace,
                      bind<&echo_run, "runId", "extra">()};
  // The real guard without a registered state: no workspace is ready.
  CommandReply reply = run_command(app, guarded, {"test_guarded", {{"runId", "r"}, {"extra", 0}}});
  EXPECT_EQ(reply.value.text,
            nlohmann::json("当前 Brain 工作区还没有准备好，请先重新验证 Brain 账号").dump());

  // Declared static so the capture-less lambda below can reach it.
  static std::atomic<int> guard_calls{0};
  guard_calls = 0;
  set_workspace_guard([](App&) -> Status {
    ++guard_calls;
    return make_error("当前 Brain 工作区和登录账号不一致，请重新验证 Brain 账号");
  });
  reply = run_command(app, guarded, {"test_guarded", {{"extra", 0}}});
  EXPECT_NE(reply.value.text.find("missing required key runId"), std::string::npos);
  EXPECT_EQ(guard_calls, 0);  // decoding failed first
  reply = run_command(app, guarded, {"test_guarded", {{"runId", "r"}, {"extra", 0}}});
  EXPECT_EQ(reply.value.text,
            nlohmann::json("当前 Brain 工作区和登录账号不一致，请重新验证 Brain 账号").dump());
  EXPECT_EQ(guard_calls, 1);
  EXPECT_EQ(g_body_runs, 0);

  // A passing guard lets the body run, so the same call now succeeds.
  set_workspace_guard([](App&) -> Status { return ok_status(); });
  EXPECT_TRUE(run_command(app, guarded, {"test_guarded", {{"runId", "r"}, {"extra", 0}}}).ok);
}

TEST_F(DispatcherTest, UnknownNamesAreNotHandledAndSyncCommandsAnswerInline) {
  bool answered = false;
  // Name lookup is exact: a truncated name and an upper-case name are both unknown. invoke_handler
  // returns false and never calls the reply callback.
  EXPECT_FALSE(
      invoke_handler(app, {"get_runtime_timing_confi"}, [&](CommandReply) { answered = true; }));
  EXPECT_FALSE(
      invoke_handler(app, {"GET_RUNTIME_TIMING_CONFIG"}, [&](CommandReply) { answered = true; }));
  EXPECT_FALSE(answered);
  EXPECT_EQ(command_not_found_text("foo"), "Command foo not found");

  CommandReply reply;
  // A sync command answers before invoke_handler returns, so reply is already filled. The stray
  // key is ignored because this command declares no keys.
  EXPECT_TRUE(invoke_handler(app, {"get_runtime_timing_config", {{"any", "thing"}}, false},
                             [&](CommandReply r) { reply = std::move(r); }));
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(
      reply.value.text,
      R"({"alphaSyncDetailIntervalMs":500,"alphaSyncPageIntervalMs":2000,"alphaSubmitPollIntervalMs":5000})");
}

TEST_F(DispatcherTest, SplashCommandWaitsTwoSecondsThenSwapsTheWindows) {
  std::promise<CommandReply> done;
  ASSERT_TRUE(invoke_handler(app, {"close_startup_splashscreen"},
                             [&](CommandReply r) { done.set_value(r); }));
  auto answer = done.get_future();
  // Waits until the command is asleep on the manual clock. Otherwise the advance could land before
  // the sleep starts and be missed.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  // One millisecond short of the delay, so there is no answer and no window call. The 50 ms real
  // wait only gives an early answer a chance to show itself.
  clock->advance(std::chrono::milliseconds(1999));
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_TRUE(shell.calls.empty());
  // The last millisecond brings the total to 2000 ms and wakes the sleeper.
  clock->advance(std::chrono::milliseconds(1));
  CommandReply reply = answer.get();
  EXPECT_TRUE(reply.ok);
  // A body with no result answers JSON null.
  EXPECT_EQ(reply.value.text, "null");
  EXPECT_EQ(shell.calls,
            (std::vector<std::string>{"close splashscreen", "show main", "focus main"}));

  // Again, with the splash already gone: main is shown and focused again.
  shell.calls.clear();
  std::promise<CommandReply> again;
  // The splash is already closed, so the shell records only the show and focus calls.
  invoke_handler(app, {"close_startup_splashscreen"}, [&](CommandReply r) { again.set_value(r); });
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(kSplashCloseDelay);
  EXPECT_TRUE(again.get_future().get().ok);
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"show main", "focus main"}));
}

TEST_F(DispatcherTest, EveryRowHasItsBodyAndARowWithoutOneAnswersAnErrorText) {
  // Every catalogue row must carry a body.
  for (const auto& row : command_catalogue()) EXPECT_TRUE(row.binding.invoke) << row.name;

  // The designated initializer leaves binding empty, so invoke is unset. Running this row answers
  // an error string that names the command.
  const CommandSpec bare{.name = "brain_list_step1_runs"};
  const CommandReply reply = run_command(app, bare, {"brain_list_step1_runs"});
  EXPECT_FALSE(reply.ok);
  // Chinese, so the front end shows it as it stands.
  EXPECT_EQ(reply.value.text, "\"此版本尚未提供该功能：brain_list_step1_runs\"");
}

}  // namespace
}  // namespace zyq::commands

namespace zyq::commands {
namespace {

TEST(ProgressChannelArgument, ReadsTheChannelTextAndSendsAsAnEvent) {
  testing::RecordingShell shell;
  App app(shell, std::make_shared<ManualClock>(), 1);
  // The reader accepts the __CHANNEL__: prefix followed by an id. An id of upd_7 makes send emit
  // the event channel:upd_7.
  auto channel = ArgumentReader<ProgressChannel>::read("__CHANNEL__:upd_7");
  ASSERT_TRUE(channel.ok());
  channel->send(app, JsonText{R"({"event":"Finished"})"});
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].first, "channel:upd_7");
  EXPECT_EQ(shell.events[0].second, R"({"event":"Finished"})");

  // Each of these is refused: an empty id, an id containing a space, the wrong prefix, and a value
  // that is not a string.
  for (const nlohmann::json& bad :
       {nlohmann::json("__CHANNEL__:"), nlohmann::json("__CHANNEL__:a b"),
        nlohmann::json("channel:x"), nlohmann::json(3)}) {
    EXPECT_FALSE(ArgumentReader<ProgressChannel>::read(bad).ok()) << bad.dump();
  }
}

}  // namespace
}  // namespace zyq::commands
