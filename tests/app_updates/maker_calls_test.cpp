// The community group lookups and the latest-version query against the fake service.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_api/group_qr.h"
#include "app_updates/fake_maker_service.h"
#include "app_updates/install_update.h"
#include "app_updates/latest_version.h"
#include "json/record.h"

namespace zyq::app_updates {
namespace {

using zyq::testing::FakeMakerService;
using zyq::testing::MakerCall;
using zyq::testing::MakerReply;

// The group record every lookup reply carries in data; the tests expect the returned record to
// serialize back to exactly this text, so field order and the non-ASCII name survive the round
// trip.
constexpr const char* kQr = R"({"groupId":7,"groupName":"金牌群","qrUrl":"https://x/qr.png"})";

// Each test gets a fresh fake service; settings() points calls at it with its own public key and a
// ten-second timeout, and every request a test makes is recorded in service.calls() in order.
struct MakerCallsTest : ::testing::Test {
  FakeMakerService service;
  app_api::AppApiSettings settings() const {
    return {service.base_url(), service.key().public_key_base64(), std::chrono::seconds{10}};
  }
  app_api::GroupLookupContext context() const {
    using namespace std::chrono;
    // The client clock is fixed so the envelope's client_time can be compared as exact text; the
    // two trailing empty optionals leave the remaining context fields unset.
    return {settings(), "1.0.9", sys_days{2026y / 5 / 8} + 9h + 30min, std::nullopt, std::nullopt};
  }
  void answer(std::string body, MakerReply::Form form = MakerReply::Form::clear) {
    // The handler captures body and form by value, and each call replaces the previous handler, so
    // a loop can give every row its own reply.
    service.set_handler([body, form](const MakerCall&) { return MakerReply{200, body, form}; });
  }
  // Parses the envelope of the most recent recorded call, so it must follow at least one request.
  nlohmann::json last_envelope() const {
    return nlohmann::json::parse(service.calls().back().envelope);
  }
};

TEST_F(MakerCallsTest, GoldLookupSendsTheSignedInUserAndClampedPoints) {
  // The reply is sealed here, while the other group test answers in the clear form, so the gold
  // lookup is shown to read both.
  answer(std::string(R"({"code":200,"data":)") + kQr + "}", MakerReply::Form::sealed);
  struct Row {
    std::int64_t points;
    std::string level;
    std::int64_t sent;
  };
  // The rows trace the points clamp: -5 is sent as 0, and 12345 and 0 pass unchanged; the input's
  // level, empty or not, does not change the userLevel the envelope carries.
  for (const Row& row : {Row{-5, "GOLD", 0}, Row{12345, "", 12345}, Row{0, "SILVER", 0}}) {
    // The user id comes with spaces around it and is expected as U123 in the envelope, so it is
    // trimmed before sending.
    auto info =
        app_api::get_gold_group_qr(context(), {row.level, row.points}, std::string("  U123 "));
    ASSERT_TRUE(info.ok()) << info.error().full();
    EXPECT_EQ(json::to_json_text(*info), kQr);
    const auto envelope = last_envelope();
    EXPECT_EQ(service.calls().back().path, "/wechatGroup/getGoldGroupQr");
    // Comparing the raw envelope as text pins the key order: system_id, client_time,
    // client_version, then request.
    EXPECT_EQ(service.calls().back().envelope,
              R"({"system_id":"60","client_time":"2026-05-08T09:30:00Z","client_version":"1.0.9",)"
              R"("request":{"wqUserId":"U123","points":)" +
                  std::to_string(row.sent) + R"(,"userLevel":"GLOD"}})");
    EXPECT_EQ(envelope["client_time"], "2026-05-08T09:30:00Z");
    EXPECT_EQ(envelope["client_version"], "1.0.9");
    EXPECT_FALSE(envelope.contains("token"));
  }
  // A missing or blank user id must fail before any request is made, so the call count must stay
  // where it was.
  const auto calls = service.calls().size();
  EXPECT_FALSE(app_api::get_gold_group_qr(context(), {"GOLD", 1}, std::nullopt).ok());
  EXPECT_FALSE(app_api::get_gold_group_qr(context(), {"GOLD", 1}, std::string("  ")).ok());
  EXPECT_EQ(service.calls().size(), calls);
}

TEST_F(MakerCallsTest, GoldLookupInputIsStrict) {
  using Input = app_api::GoldGroupQrLookupInput;
  // A missing userLevel, a fractional points value and a repeated key are each rejected, while an
  // unknown key is ignored and a negative points value is accepted here, to be clamped only when
  // sent.
  EXPECT_FALSE(json::read_json_text<Input>(R"({"points":1})").ok());
  EXPECT_FALSE(json::read_json_text<Input>(R"({"userLevel":"G","points":1.5})").ok());
  EXPECT_FALSE(json::read_json_text<Input>(R"({"userLevel":"G","points":1,"points":2})").ok());
  EXPECT_TRUE(json::read_json_text<Input>(R"({"userLevel":"G","points":-3,"other":true})").ok());
}

TEST_F(MakerCallsTest, GroupRepliesBecomeTheRecordOrTheServiceText) {
  struct Row {
    std::string reply;
    std::string master_error;  // empty: the record
    std::string gold_error;
  };
  // Row 0 is the only success. In every other row, both lookups fail with the service's msg when
  // present, else its info, else the lookup's own fallback text. The fallback also covers a null
  // data, a record lacking qrUrl, and a body that is not JSON.
  const std::vector<Row> rows = {
      {std::string(R"({"code":200,"data":)") + kQr + "}", "", ""},
      {R"({"code":200,"data":null})", "获取顾问群二维码成功但返回缺少 data",
       "获取金牌群二维码成功但返回缺少 data"},
      {R"({"code":403,"msg":"","info":"无权限"})", "", ""},
      {R"({"code":403,"info":"无权限"})", "无权限", "无权限"},
      {R"({"code":403})", "获取顾问群二维码失败", "获取金牌群二维码失败"},
      {R"({"code":200,"data":{"groupId":1,"groupName":"g"}})", "获取顾问群二维码失败",
       "获取金牌群二维码失败"},
      {R"(not json)", "获取顾问群二维码失败", "获取金牌群二维码失败"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].reply);
    answer(rows[i].reply);
    auto master = app_api::get_master_group_qr(context());
    auto gold = app_api::get_gold_group_qr(context(), {"GOLD", 1}, std::string("U1"));
    if (i == 0) {
      ASSERT_TRUE(master.ok() && gold.ok());
      EXPECT_EQ(master->group_name, "金牌群");
      continue;
    }
    ASSERT_FALSE(master.ok());
    ASSERT_FALSE(gold.ok());
    // A present but empty "msg" is the text, even with an "info" beside it.
    EXPECT_EQ(master.error().message(), rows[i].master_error);
    EXPECT_EQ(gold.error().message(), rows[i].gold_error);
  }
  // The first recorded call is row 0's master lookup, which sends an empty data string as its
  // request instead of user fields.
  EXPECT_EQ(nlohmann::json::parse(service.calls().front().envelope)["request"].dump(),
            R"({"data":""})");
}

// The text is trimmed and split on dots, and pieces that are not plain unsigned numbers are
// dropped rather than ending the read: v1.2.0 gives 2.0.0 and 1..10 gives 1.10.0. A leading plus
// is allowed but a minus is not, a piece above 4294967295 is dropped, only the first three kept
// pieces count, and missing ones are 0.
TEST(VersionTriple, ReadsOnlyPlainNumberPieces) {
  struct Row {
    const char* text;
    VersionTriple expected;
  };
  const std::vector<Row> rows = {
      {"1.0.9", {1, 0, 9}},        {"  1.0.10 \n", {1, 0, 10}},
      {"v1.2.0", {2, 0, 0}},       {"1.0.10-beta", {1, 0, 0}},
      {"1..10", {1, 10, 0}},       {"+1.+2.3.4", {1, 2, 3}},
      {"abc", {0, 0, 0}},          {"", {0, 0, 0}},
      {"4294967296.1", {1, 0, 0}}, {"4294967295", {4294967295u, 0, 0}},
      {"1.-2.3", {1, 3, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parse_version_triple(row.text), row.expected);
  }
}

// normalize_pub_date trims, uppercases T and Z, turns a space-separated time into the T...Z form
// and drops trailing zeros of a fraction; other nonblank text passes through, and blank or absent
// input gives none from both functions.
TEST(PubDate, RewritesKnownFormsAndKeepsOthers) {
  struct Row {
    std::optional<std::string> in, offer, manifest;
  };
  const std::vector<Row> rows = {
      {"2026-05-08 09:30:00", "2026-05-08T09:30:00Z", "2026-05-08T09:30:00Z"},
      {"2026-05-08T09:30:00.500+08:00", "2026-05-08T09:30:00.5+08:00",
       "2026-05-08T09:30:00.5+08:00"},
      {"2026-05-08T09:30:00+08:00", "2026-05-08T09:30:00+08:00", "2026-05-08T09:30:00+08:00"},
      {" 2026-05-08t09:30:00z ", "2026-05-08T09:30:00Z", "2026-05-08T09:30:00Z"},
      {"2026/05/08", "2026/05/08", std::nullopt},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z", std::nullopt},  // beyond the instant
      {"   ", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in.value_or("<none>"));
    EXPECT_EQ(normalize_pub_date(row.in), row.offer);
    // The installer's manifest drops what it cannot read instead of keeping it.
    EXPECT_EQ(manifest_pub_date(row.in), row.manifest);
  }
}

// Builds a successful latest-version reply, with extra spliced in as further data fields; the
// description has whitespace around it to be trimmed, and only the linux-x86_64 package carries a
// signature.
std::string latest(const std::string& version, const std::string& extra = "") {
  return R"({"code":200,"data":{"versionId":3,"version":")" + version +
         R"(","description":"\n 修复问题 \n")" + extra +
         R"(,"platforms":{"darwin-x86_64":{"url":"https://mac"},"linux-x86_64":{"url":"https://dl/p.tar.gz","signature":"c2ln"}}}})";
}

TEST_F(MakerCallsTest, NewerVersionsAreOfferedWithThisPlatformsPackage) {
  struct Row {
    std::string version;
    bool offered;
  };
  // Only a version strictly newer than 1.0.9 is offered: 1.0.10 compares numerically above it,
  // while 1.0.10-beta reads as 1.0.0 and nope as 0.0.0, so both fall below.
  for (const Row& row : {Row{"1.1.0", true}, Row{"1.0.10", true}, Row{" 1.0.10 ", true},
                         Row{"v1.2.0", true}, Row{"1.0.9", false}, Row{"1.0.8", false},
                         Row{"0.9.99", false}, Row{"1.0.10-beta", false}, Row{"nope", false}}) {
    SCOPED_TRACE(row.version);
    answer(latest(row.version, R"(,"pubDate":"2026-05-08 09:30:00")"), MakerReply::Form::sealed);
    auto offer = fetch_latest_update(settings(), "1.0.9", "linux-x86_64");
    ASSERT_TRUE(offer.ok()) << offer.error().full();
    ASSERT_EQ(offer->has_value(), row.offered);
    if (!row.offered) continue;
    // The offer keeps the version text as the service sent it, spaces included, while notes are
    // trimmed and pubDate is normalized.
    EXPECT_EQ(json::to_json_text(**offer),
              R"({"currentVersion":"1.0.9","version":")" + row.version +
                  R"(","notes":"修复问题","pubDate":"2026-05-08T09:30:00Z","isForceUpdate":false,)"
                  R"("downloadUrl":"https://dl/p.tar.gz","signature":"c2ln"})");
  }
  // The dump sorts keys, while the raw envelope below keeps the sent order; the version query
  // carries no client_time, unlike the group lookups.
  EXPECT_EQ(last_envelope().dump(),
            R"({"client_version":"1.0.9","request":{"data":""},"system_id":"60"})");
  EXPECT_EQ(service.calls().back().envelope,
            R"({"system_id":"60","client_version":"1.0.9","request":{"data":""}})");
}

TEST_F(MakerCallsTest, ForcedFlagNotesAndMissingPackages) {
  struct Row {
    std::string reply;
    std::optional<std::string> force;  // "true"/"false", or none when no offer
    std::string notes = "修复问题";
  };
  // isForceUpdate 2 means forced, while 1 and null do not; a blank description falls back to the
  // command's own notes text.
  const std::vector<Row> rows = {
      {latest("2.0.0", R"(,"isForceUpdate":2)"), "true"},
      {latest("2.0.0", R"(,"isForceUpdate":1)"), "false"},
      {latest("2.0.0", R"(,"isForceUpdate":null)"), "false"},
      {R"({"code":200,"data":{"version":"2.0.0","description":"  ","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}}})",
       "false", "无更新说明"},
      // No package for this platform, or none signed: no offer, forced or not.
      {R"({"code":200,"data":{"version":"2.0.0","isForceUpdate":2,"platforms":{"darwin-x86_64":{"url":"u","signature":"s"}}}})",
       std::nullopt},
      {R"({"code":200,"data":{"version":"2.0.0","isForceUpdate":2,"platforms":{"linux-x86_64":{"url":"u"}}}})",
       std::nullopt},
      {R"({"code":200,"data":{"version":"2.0.0","isForceUpdate":2}})", std::nullopt},
      {R"({"code":200,"data":null})", std::nullopt},
      {R"({"code":200})", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reply);
    answer(row.reply);
    auto offer = fetch_latest_update(settings(), "1.0.9", "linux-x86_64");
    ASSERT_TRUE(offer.ok()) << offer.error().full();
    ASSERT_EQ(offer->has_value(), row.force.has_value());
    if (!row.force) continue;
    EXPECT_EQ((*offer)->is_force_update, *row.force == "true");
    EXPECT_EQ((*offer)->notes, row.notes);
  }
}

TEST_F(MakerCallsTest, QueryFailuresGiveTheServiceTextOrTheCommandText) {
  struct Row {
    std::string reply;
    std::string error;
  };
  // A service msg, even an empty one, wins over info; otherwise the fallback text is used. The
  // fallback also covers a boolean isForceUpdate, data without a version, a repeated key, and a
  // package with a signature but no url. That last case fails, whereas a missing signature only
  // withholds the offer.
  const std::vector<Row> rows = {
      {R"({"code":500,"msg":"","info":"i"})", ""},
      {R"({"code":500,"info":"维护中"})", "维护中"},
      {R"({"code":500})", "查询最新版本失败"},
      {latest("2.0.0", R"(,"isForceUpdate":true)"), "查询最新版本失败"},
      {R"({"code":200,"data":{"pubDate":"x"}})", "查询最新版本失败"},
      {R"({"code":200,"data":{"version":"2.0.0","version":"2.0.1"}})", "查询最新版本失败"},
      {R"({"code":200,"data":{"version":"2.0.0","platforms":{"linux-x86_64":{"signature":"s"}}}})",
       "查询最新版本失败"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reply);
    answer(row.reply);
    auto offer = fetch_latest_update(settings(), "1.0.9", "linux-x86_64");
    ASSERT_FALSE(offer.ok());
    EXPECT_EQ(offer.error().message(), row.error);
  }
  // Nothing is expected to listen on loopback port 1, and that transport failure also reports the
  // fallback text.
  app_api::AppApiSettings down = settings();
  down.base_url = "http://127.0.0.1:1/api/app";
  EXPECT_EQ(fetch_latest_update(down, "1.0.9", "linux-x86_64").error().message(),
            "查询最新版本失败");
}

}  // namespace
}  // namespace zyq::app_updates
