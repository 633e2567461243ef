// The signed webhook call against the fake robot: the body and its signature as the
// robot checks them, the robot's own verdicts and codes, HTTP failures, addresses that
// must not be called, and the time-out.

#include <gtest/gtest.h>

#include "notifications/fake_feishu_robot.h"
#include "notifications/feishu_webhook.h"

namespace zyq::notifications {
namespace {

using testing_support::FakeFeishuRobot;
using testing_support::RobotReply;

// Smallest card the tests post; it appears verbatim, keys in this order, at the end of the request
// body.
const json::JsonValue kCard = {{"config", {{"wide_screen_mode", true}}},
                               {"elements", json::JsonValue::array()}};

class WebhookClient : public ::testing::Test {
 protected:
  // Posts with the fixture's manual clock, so the timestamp and the signature are the same on
  // every call.
  Status post(const std::string& secret = "robot-secret") {
    FeishuPostOptions options;
    options.clock = &clock_;
    return post_feishu_card(kCard, robot_.url(), secret, options);
  }

  // 1,700,000,123,456 ms truncates to the whole second 1700000123, which the body carries as a
  // quoted string.
  ManualClock clock_{ManualClock::TimePoint{std::chrono::milliseconds{1'700'000'123'456}}};
  FakeFeishuRobot robot_{"robot-secret"};
};

TEST_F(WebhookClient, SignedBodyIsAcceptedByTheRobot) {
  ASSERT_TRUE(post().ok());
  auto got = robot_.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].signature_ok);
  EXPECT_EQ(got[0].content_type, "application/json");
  const std::string sign = FakeFeishuRobot::expected_sign("1700000123", "robot-secret");
  // 44 characters is the base64 length of a 32-byte digest.
  EXPECT_EQ(sign.size(), 44u);
  // Body keys come in the order timestamp, sign, msg_type, card.
  EXPECT_EQ(
      got[0].body,
      R"({"timestamp":"1700000123","sign":")" + sign +
          R"(","msg_type":"interactive","card":{"config":{"wide_screen_mode":true},"elements":[]}})");
}

TEST_F(WebhookClient, SignatureKeysTheHmacWithTheStringToSign) {
  // Same second, same secret: same signature; a secret that makes the key longer than
  // the 64-byte HMAC block is hashed first and still verifies.
  EXPECT_EQ(feishu_signature(1700000000, "s"), feishu_signature(1700000000, "s"));
  // One second later gives a different signature, so the timestamp is part of what gets signed.
  EXPECT_NE(feishu_signature(1700000000, "s"), feishu_signature(1700000001, "s"));
  const std::string long_secret(100, 'k');
  EXPECT_EQ(feishu_signature(1700000000, long_secret),
            FakeFeishuRobot::expected_sign("1700000000", long_secret));
  EXPECT_EQ(feishu_signature(1700000000, "s"), FakeFeishuRobot::expected_sign("1700000000", "s"));

  // A robot holding the long secret accepts a real post, so both sides handle the over-long key
  // the same way.
  FakeFeishuRobot robot(long_secret);
  FeishuPostOptions options;
  options.clock = &clock_;
  EXPECT_TRUE(post_feishu_card(kCard, robot.url(), long_secret, options).ok());
}

// The robot's own English msg is kept in the error message; the user text puts a Chinese
// explanation first and the msg in full-width parentheses.
TEST_F(WebhookClient, WrongSecretIsRefusedWithTheRobotsCodeInChinese) {
  auto st = post("not-the-secret");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "feishu webhook rejected message: sign match fail or timestamp is not within one "
            "hour from current time");
  EXPECT_EQ(feishu_failure_user_text(st.error()),
            "飞书机器人拒绝了通知：签名校验失败，请检查安全密钥是否与机器人设置一致（sign match "
            "fail or timestamp is "
            "not within one hour from current time）");
}

// Code 0 means success with or without msg. Any other code is a rejection, and a missing or null
// msg shows as "unknown error". A body that is not JSON, has no code, or has the code 4294967296
// (2^32) is a parse failure. A non-200 status is an HTTP failure that quotes the body.
TEST_F(WebhookClient, RepliesAreJudgedByStatusAndCode) {
  struct Case {
    RobotReply reply;
    bool ok;
    std::string message;
    std::string user_text;
  };
  const std::vector<Case> cases = {
      {{200, R"({"code":0,"msg":"success"})"}, true, "", ""},
      {{200, R"({"code":0})"}, true, "", ""},
      {{200, R"({"code":9499,"msg":"x"})"},
       false,
       "feishu webhook rejected message: x",
       "飞书机器人拒绝了通知（错误码 9499）：x"},
      {{200, R"({"code":11232})"},
       false,
       "feishu webhook rejected message: unknown error",
       "飞书机器人拒绝了通知（错误码 11232）：unknown error"},
      {{200, R"({"code":11232,"msg":null})"},
       false,
       "feishu webhook rejected message: unknown error",
       "飞书机器人拒绝了通知（错误码 11232）：unknown error"},
      {{200, "<html>ok</html>"},
       false,
       "failed to parse feishu webhook response",
       "飞书机器人的回复无法识别，请检查通知地址是否正确"},
      {{200, R"({"msg":"no code"})"}, false, "failed to parse feishu webhook response", ""},
      {{200, R"({"code":4294967296})"}, false, "failed to parse feishu webhook response", ""},
      {{404, "not found"},
       false,
       "feishu webhook returned http 404: not found",
       "飞书机器人地址返回了 HTTP 404，请检查通知地址是否正确"},
      {{502, ""}, false, "feishu webhook returned http 502: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    robot_.push_reply(c.reply);
    auto st = post();
    ASSERT_EQ(st.ok(), c.ok);
    // A success carries no message to check.
    if (c.ok) continue;
    EXPECT_EQ(st.error().message(), c.message);
    // An empty expected user text leaves that case's user text unchecked.
    if (!c.user_text.empty()) {
      EXPECT_EQ(feishu_failure_user_text(st.error()), c.user_text);
    }
  }
}

// None of these is an https address, and the empty one fails the same way; the message is the same
// as for a network failure.
TEST_F(WebhookClient, AddressesThatMustNotBeCalledFailBeforeAnyTraffic) {
  for (const std::string url : {"abc", "open.feishu.cn/open-apis/bot/v2/hook/x",
                                "http://example.invalid/hook", "ftp://127.0.0.1/hook", ""}) {
    SCOPED_TRACE(url);
    // Posted with default options, without the fixture's clock.
    auto st = post_feishu_card(kCard, url, "robot-secret");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "failed to call feishu webhook");
    EXPECT_EQ(feishu_failure_user_text(st.error()),
              "无法连接飞书机器人，请检查通知地址和网络后重试");
  }
  EXPECT_TRUE(robot_.received().empty());
}

// The held robot takes the request but never answers, so only the 300 ms time-out can end the
// call.
TEST_F(WebhookClient, ARobotThatNeverAnswersEndsInTheTimeOut) {
  robot_.hold();
  FeishuPostOptions options;
  options.timeout = std::chrono::milliseconds(300);
  auto st = post_feishu_card(kCard, robot_.url(), "robot-secret", options);
  // The robot is released only after the post has returned, so the failure cannot come from any
  // reply.
  robot_.release();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "failed to call feishu webhook");
}

TEST_F(WebhookClient, ClockBeforeTheEpochIsRefused) {
  // Five seconds before the epoch has no unix timestamp, so the post fails before any request is
  // made.
  ManualClock before{ManualClock::TimePoint{std::chrono::seconds{-5}}};
  FeishuPostOptions options;
  options.clock = &before;
  auto st = post_feishu_card(kCard, robot_.url(), "robot-secret", options);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message().rfind("failed to get unix timestamp: ", 0), 0u)
      << st.error().message();
  EXPECT_TRUE(robot_.received().empty());
}

}  // namespace
}  // namespace zyq::notifications
