#include <httplib.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/clock.h"
#include "browser_host/browser_host.h"
#include "browser_host/scaled_clock.h"
#include "runtime/app.h"

namespace zyq::browser_host {
namespace {

class BrowserHostTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(host_.bind(0).ok());
    server_ = std::thread([this] { host_.run(); });
    // listen_after_bind starts accepting at once; wait until it answers.
    for (int i = 0; i < 200; ++i) {
      if (client().Get("/")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void TearDown() override {
    host_.stop();
    server_.join();
  }
  httplib::Client client() { return httplib::Client("127.0.0.1", host_.port()); }
  httplib::Headers with_token(httplib::Headers extra = {}) {
    extra.emplace(kTokenHeader, token_);
    return extra;
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(host_.port()); }

  std::string token_ = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  BrowserShell shell_;
  App app_{shell_, std::make_shared<ManualClock>(), 2};
  BrowserHost host_{app_, shell_, build_app_context(), token_};
  std::thread server_;
};

TEST_F(BrowserHostTest, RefusesRequestsWithoutTheTokenOrFromAForeignOrigin) {
  struct Row {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  const std::string wrong_token(token_.size(), 'f');
  const std::vector<Row> rows = {
      {"no token", {{"Origin", origin()}}, 401},
      {"wrong token", {{kTokenHeader, wrong_token}}, 401},
      {"short token", {{kTokenHeader, token_.substr(0, 10)}}, 401},
      {"foreign origin", with_token({{"Origin", "http://evil.example"}}), 403},
      {"other port", with_token({{"Origin", "http://127.0.0.1:1"}}), 403},
      {"foreign host", with_token({{"Host", "evil.example"}}), 403},
      {"token and own origin", with_token({{"Origin", origin()}}), 200},
      {"token as cookie", {{"Cookie", std::string("a=b; ") + kTokenCookie + "=" + token_}}, 200},
  };
  for (const auto& row : rows) {
    auto res = client().Post("/invoke/get_runtime_timing_config", row.headers, "{}", "application/json");
    ASSERT_TRUE(res) << row.what;
    EXPECT_EQ(res->status, row.status) << row.what;
  }
  // Assets and events are behind the same check.
  auto page = client().Get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 401);
  auto by_query = client().Get(("/?token=" + token_).c_str());
  ASSERT_TRUE(by_query);
  EXPECT_NE(by_query->status, 401);
  EXPECT_NE(by_query->get_header_value("Set-Cookie").find(std::string(kTokenCookie) + "=" + token_),
            std::string::npos);
}

TEST_F(BrowserHostTest, InvokeAnswersJsonOrTheErrorUnchanged) {
  auto ok = client().Post("/invoke/get_runtime_timing_config", with_token(), "{\"x\":1}", "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body,
            R"({"alphaSyncDetailIntervalMs":500,"alphaSyncPageIntervalMs":2000,"alphaSubmitPollIntervalMs":5000})");

  auto unknown = client().Post("/invoke/no_such_command", with_token(), "{}", "application/json");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 400);
  EXPECT_EQ(unknown->body, R"({"error":"Command no_such_command not found"})");

  auto info = client().Post("/invoke/shell_app_info", with_token(), "{}", "application/json");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->body, R"({"name":"TolvaneAlpha辅助工具","version":"1.0.9"})");
}

TEST_F(BrowserHostTest, EventsArriveAsServerSentEvents) {
  std::string received;
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", host_.port());
    c.Get("/events", with_token(), [&](const char* data, size_t len) {
      received.append(data, len);
      return received.find("\n\n", received.find("data:")) == std::string::npos;
    });
  });
  // Emit until the stream has subscribed and delivered one event.
  for (int i = 0; i < 400 && received.empty(); ++i) {
    (void)app_.events.emit("alphas:changed");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  reader.join();
  EXPECT_EQ(received.substr(0, received.find("\n\n") + 2), "event: alphas:changed\ndata: null\n\n");
}

}  // namespace
}  // namespace zyq::browser_host

namespace zyq::browser_host {
namespace {

TEST(TimeScale, OnlyFactorsUpToOneAreTaken) {
  const std::vector<std::pair<const char*, std::optional<double>>> rows = {
      {"0.02", 0.02}, {"1", 1.0}, {nullptr, std::nullopt}, {"", std::nullopt}, {"0", std::nullopt},
      {"-1", std::nullopt}, {"2", std::nullopt}, {"0.5x", std::nullopt}, {"nan", std::nullopt},
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(parse_time_scale(text), expected) << (text ? text : "null");
}

}  // namespace
}  // namespace zyq::browser_host
