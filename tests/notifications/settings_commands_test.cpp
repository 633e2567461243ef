// The settings commands and the test card: what is stored, what is refused (and then
// nothing written), the reading rules of the stored row, and the test command against
// the fake robot.

#include <gtest/gtest.h>

#include "notifications/fake_feishu_robot.h"
#include "notifications/notification_app.h"

namespace zyq::notifications {
namespace {

using nlohmann::json;
using testing_support::FakeFeishuRobot;

// Expected reply when no row is stored: empty address and secret, and all five event switches on,
// in exactly this key order.
constexpr const char* kDefaults =
    R"({"webhookUrl":"","secret":"","eventSettings":{"qualifiedFound":true,"taskCompleted":true,"taskFailed":true,)"
    R"("alphaSyncCompleted":true,"qualifiedCheckCompleted":true}})";

// Wraps an address and a secret under the "input" key, the argument shape the save command takes;
// tests add eventSettings to the inner object when they need it.
json input(const std::string& url, const std::string& secret) {
  return {{"input", {{"webhookUrl", url}, {"secret", secret}}}};
}

// Each test gets a fresh app, so nothing is stored at the start, and a fake robot that only
// accepts signatures made with "robot-secret".
class NotificationSettings : public ::testing::Test {
 protected:
  testing_support::NotificationApp p;
  FakeFeishuRobot robot{"robot-secret"};
};

TEST_F(NotificationSettings, NothingStoredAnswersTheDefaultsAndTheTestAsksForAnAddress) {
  auto reply = p.call("get_feishu_notification_config");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value.text, kDefaults);
  // With no row stored, the test command fails before any request is made and asks for a hook
  // address first.
  EXPECT_EQ(p.error_of("send_feishu_test_notification"), "请先配置 Hook 链接");
}

TEST_F(NotificationSettings, SaveStoresTheTrimmedRecordAndASecondSaveReplacesIt) {
  // Leading and trailing whitespace, including the ideographic space U+3000, a tab and a newline,
  // is trimmed from both values before they are stored.
  auto args = input("  " + robot.url() + "\t\n", "\u3000robot-secret ");
  // The unknown "ignored" switch is dropped, and the five known switches are stored in a fixed
  // order whatever order they arrive in.
  args["input"]["eventSettings"] = {{"qualifiedFound", false},
                                    {"taskCompleted", true},
                                    {"taskFailed", false},
                                    {"alphaSyncCompleted", true},
                                    {"qualifiedCheckCompleted", false},
                                    {"ignored", 1}};
  auto saved = p.call("save_feishu_notification_config", args);
  ASSERT_TRUE(saved.ok) << saved.value.text;
  // A successful save answers JSON null.
  EXPECT_EQ(saved.value.text, "null");
  const std::string expected =
      R"({"webhookUrl":")" + robot.url() +
      R"(","secret":"robot-secret","eventSettings":{"qualifiedFound":false,)"
      R"("taskCompleted":true,"taskFailed":false,"alphaSyncCompleted":true,)"
      R"("qualifiedCheckCompleted":false}})";
  // The stored row and the get reply are byte-identical, so get hands back the row as it was
  // written.
  EXPECT_EQ(p.stored(), expected);
  EXPECT_EQ(p.call("get_feishu_notification_config").value.text, expected);

  // Without eventSettings every switch is on again: nothing is merged.
  ASSERT_TRUE(
      p.call("save_feishu_notification_config", input("https://open.feishu.cn/hook/x", "s2")).ok);
  EXPECT_EQ(
      p.call("get_feishu_notification_config").value.text,
      R"({"webhookUrl":"https://open.feishu.cn/hook/x","secret":"s2","eventSettings":{"qualifiedFound":true,)"
      R"("taskCompleted":true,"taskFailed":true,"alphaSyncCompleted":true,"qualifiedCheckCompleted":true}})");
}

TEST_F(NotificationSettings, RefusedSavesWriteNothing) {
  // A good row is stored first, so each refused save below can be checked against it.
  ASSERT_TRUE(p.call("save_feishu_notification_config", input(robot.url(), "robot-secret")).ok);
  const auto before = p.stored();
  struct Case {
    std::string url, secret, error;
  };
  const std::string not_https = "通知地址必须是以 https:// 开头的飞书机器人地址";
  const std::vector<Case> cases = {
      {"   ", "", "Hook 链接不能为空"},
      {"\u3000", "s", "Hook 链接不能为空"},
      {"https://open.feishu.cn/hook/x", "\u3000", "密钥不能为空"},
      {"abc", "s", not_https},
      {"http://open.feishu.cn/open-apis/bot/v2/hook/x", "s", not_https},
      {"ftp://127.0.0.1/hook", "s", not_https},
      {"javascript:alert(1)", "s", not_https},
      {"https://", "s", not_https},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(p.error_of("save_feishu_notification_config", input(c.url, c.secret)), c.error);
    // A refusal must leave the earlier row unchanged, byte for byte.
    EXPECT_EQ(p.stored(), before);
  }
  // Malformed arguments never reach the body.
  for (const json& bad :
       {json{{"webhookUrl", "https://x"}, {"secret", "s"}, {"eventSettings", nullptr}},
        json{{"webhookUrl", "https://x"},
             {"secret", "s"},
             {"eventSettings", {{"qualifiedFound", true}}}},
        json{{"webhookUrl", 5}, {"secret", "s"}}, json{{"webhookUrl", "https://x"}}}) {
    SCOPED_TRACE(bad.dump());
    // These fail while the arguments are decoded: eventSettings is null, four switches are
    // missing, webhookUrl is a number, or the secret is absent.
    const std::string error = p.error_of("save_feishu_notification_config", {{"input", bad}});
    // rfind from position 0 only matches at the start, so this checks that the error begins with
    // the argument-decoding prefix.
    EXPECT_EQ(error.rfind("invalid args `input` for command `save_feishu_notification_config`", 0),
              0u)
        << error;
    EXPECT_EQ(p.stored(), before);
  }
}

TEST_F(NotificationSettings, StoredRowFollowsTheReadingRules) {
  // Unknown keys such as "extra" are ignored, and a row without eventSettings reads as all
  // switches on.
  p.store_raw(R"({"webhookUrl":"https://x","secret":"s","extra":[1]})");
  EXPECT_EQ(
      p.call("get_feishu_notification_config").value.text,
      R"({"webhookUrl":"https://x","secret":"s","eventSettings":{"qualifiedFound":true,"taskCompleted":true,)"
      R"("taskFailed":true,"alphaSyncCompleted":true,"qualifiedCheckCompleted":true}})");

  // Rows that cannot be read: eventSettings without taskFailed, webhookUrl given twice, no
  // webhookUrl, and text that is not JSON.
  for (
      const std::string bad :
      {R"({"webhookUrl":"https://x","secret":"s","eventSettings":{"qualifiedFound":true,"taskCompleted":true,)"
       R"("alphaSyncCompleted":true,"qualifiedCheckCompleted":true}})",
       R"({"webhookUrl":"https://x","webhookUrl":"https://y","secret":"s"})", R"({"secret":"s"})",
       "not json"}) {
    SCOPED_TRACE(bad);
    p.store_raw(bad);
    const std::string error = p.error_of("get_feishu_notification_config");
    EXPECT_FALSE(error.empty());
    // The test command reports the same error as get, so it reads the row by the same rules before
    // it sends anything.
    EXPECT_EQ(p.error_of("send_feishu_test_notification"), error);
  }
  p.store_raw(
      R"({"webhookUrl":"https://x","secret":"s","eventSettings":{"qualifiedFound":true,"taskCompleted":true,)"
      R"("alphaSyncCompleted":true,"qualifiedCheckCompleted":true}})");
  // The read error names the missing switch.
  EXPECT_NE(p.error_of("get_feishu_notification_config").find("taskFailed"), std::string::npos);
}

// Every switch is off, and the test card is still sent.
TEST_F(NotificationSettings, TestCardReachesTheRobotWhateverTheSwitchesSay) {
  auto args = input(robot.url(), "robot-secret");
  args["input"]["eventSettings"] = {{"qualifiedFound", false},
                                    {"taskCompleted", false},
                                    {"taskFailed", false},
                                    {"alphaSyncCompleted", false},
                                    {"qualifiedCheckCompleted", false}};
  ASSERT_TRUE(p.call("save_feishu_notification_config", args).ok);
  // The 500 ms step gives the card's time a half-second fraction, while the signed timestamp stays
  // in whole seconds.
  p.clock->advance(std::chrono::milliseconds(500));
  auto reply = p.call("send_feishu_test_notification");
  ASSERT_TRUE(reply.ok) << reply.value.text;
  EXPECT_EQ(reply.value.text, "null");
  auto got = robot.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].signature_ok);
  EXPECT_EQ(got[0].json["timestamp"], "1778209445");
  EXPECT_EQ(got[0].json["card"]["header"]["subtitle"]["content"], "飞书通知测试");
  // The second field of the first element carries the time, including its fractional part.
  EXPECT_EQ(got[0].json["card"]["elements"][0]["fields"][1]["text"]["content"],
            "**时间**\n2026-05-08T03:04:05.5Z");
}

TEST_F(NotificationSettings, TestCommandNamesTheRobotsRefusalInChinese) {
  // The robot holds a different secret, so it rejects the signature; the save itself does not
  // contact the robot.
  ASSERT_TRUE(p.call("save_feishu_notification_config", input(robot.url(), "wrong-secret")).ok);
  const auto before = p.stored();
  EXPECT_EQ(p.error_of("send_feishu_test_notification"),
            "飞书机器人拒绝了通知：签名校验失败，请检查安全密钥是否与机器人设置一致（sign match "
            "fail or timestamp is "
            "not within one hour from current time）");
  // Exactly one request reached the robot, so the refused send was not retried.
  EXPECT_EQ(robot.received().size(), 1u);
  // A failed send leaves the stored row untouched.
  EXPECT_EQ(p.stored(), before);

  // A secret of one space reads as empty, so the test asks for a secret instead of sending.
  p.store_raw(R"({"webhookUrl":")" + robot.url() + R"(","secret":" "})");
  EXPECT_EQ(p.error_of("send_feishu_test_notification"), "请先配置密钥");
  // An address that is not https is not refused when the row is read; the send itself fails with
  // the cannot-connect message.
  p.store_raw(R"({"webhookUrl":"abc","secret":"s"})");
  EXPECT_EQ(p.error_of("send_feishu_test_notification"),
            "无法连接飞书机器人，请检查通知地址和网络后重试");
  // Neither of the last two sends reached the robot.
  EXPECT_EQ(robot.received().size(), 1u);
}

}  // namespace
}  // namespace zyq::notifications
