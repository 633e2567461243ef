#include "browser_host/browser_host.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "base/clock.h"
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
    auto res =
        client().Post("/invoke/get_runtime_timing_config", row.headers, "{}", "application/json");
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
  auto ok = client().Post("/invoke/get_runtime_timing_config", with_token(), "{\"x\":1}",
                          "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(
      ok->body,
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

// A raw client socket to the host (for connections a library client would never leave
// half-open).
int connect_raw(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, const std::string& bytes) {
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// A capacity check, not a benchmark: with many event streams and slow clients held open,
// a command is still answered well within its time-out.
TEST_F(BrowserHostTest, CommandsAreAnsweredWhileEventStreamsAndSlowClientsHoldConnections) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(host_.port()) + "\r\n";
  std::vector<int> held;
  for (int i = 0; i < 64; ++i) {
    const int fd = connect_raw(host_.port());
    ASSERT_GE(fd, 0);
    send_all(fd, "GET /events HTTP/1.1\r\n" + host + kTokenHeader + ": " + token_ + "\r\n\r\n");
    held.push_back(fd);
  }
  for (int i = 0; i < 64; ++i) {
    const int fd = connect_raw(host_.port());
    ASSERT_GE(fd, 0);
    send_all(fd,
             "POST /invoke/get_runtime_timing_config HTTP/1.1\r\n" + host);  // headers never end
    held.push_back(fd);
  }
  for (int round = 0; round < 3; ++round) {
    // A starved command would never be answered; the time-out only bounds the wait.
    auto c = client();
    c.set_read_timeout(std::chrono::seconds(10));
    c.set_write_timeout(std::chrono::seconds(10));
    auto res = c.Post("/invoke/get_runtime_timing_config", with_token(), "{}", "application/json");
    ASSERT_TRUE(res) << "round " << round;
    EXPECT_EQ(res->status, 200);
  }
  for (int fd : held) ::close(fd);
}

// Before anything accepts, the kernel completes handshakes only up to the listen backlog
// and drops the rest, to be retried a second later. On loopback a handshake the queue has
// room for is complete when connect returns, so a socket not yet writable was dropped.
TEST(BrowserHostListener, TakesAPageWorthOfConnectionsAtOnceWithoutDroppingAny) {
  BrowserShell shell;
  App app{shell, std::make_shared<ManualClock>(), 2};
  BrowserHost host{app, shell, build_app_context(), std::string(64, 'a')};
  ASSERT_TRUE(host.bind(0).ok());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(host.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> fds;
  for (int i = 0; i < 32; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    pollfd p{fd, POLLOUT, 0};
    ASSERT_EQ(::poll(&p, 1, 200), 1) << "connection " << i << " was dropped";
    int error = 0;
    socklen_t len = sizeof error;
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len), 0);
    EXPECT_EQ(error, 0) << "connection " << i;
  }
  for (int fd : fds) ::close(fd);
}

TEST_F(BrowserHostTest, BodiesThatAreTooLargeOrNotAnObjectAreRefusedWithTheReason) {
  auto big = client().Post("/invoke/get_runtime_timing_config", with_token(),
                           std::string(5 * 1024 * 1024, ' '), "application/json");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  EXPECT_EQ(big->body, R"({"error":"请求内容过大：超过 4 MiB 上限，已拒绝"})");

  const std::vector<std::pair<std::string, std::string>> rows = {
      {"[1]", "the request body is not a JSON object"},
      {"{\"request\":", "the request body is not JSON"},
      {std::string(600, '[') + std::string(600, ']'), "the request body is nested too deeply"},
  };
  for (const auto& [body, reason] : rows) {
    auto res =
        client().Post("/invoke/brain_sync_all_alphas", with_token(), body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_NE(res->body.find(reason), std::string::npos) << res->body;
  }
}

TEST(EventStreamQueue, AReaderThatFallsBehindIsDisconnectedAndTheOthersKeepTheirEvents) {
  BrowserShell shell;
  auto behind = shell.subscribe();
  auto keeping_up = shell.subscribe();
  for (std::size_t i = 0; i <= kMaxQueuedEvents; ++i) {
    shell.emit_to_webviews("alphas:changed", std::to_string(i));
    EXPECT_EQ(take_events(*keeping_up, std::chrono::milliseconds(0)), sse_message("alphas:changed", std::to_string(i)));
  }
  EXPECT_EQ(take_events(*behind, std::chrono::milliseconds(0)), std::nullopt);
  // Once dropped, it is no longer fed.
  shell.emit_to_webviews("alphas:changed", "null");
  EXPECT_TRUE(behind->messages.empty());
}

}  // namespace
}  // namespace zyq::browser_host

namespace zyq::browser_host {
namespace {

TEST(TimeScale, OnlyFactorsUpToOneAreTaken) {
  const std::vector<std::pair<const char*, std::optional<double>>> rows = {
      {"0.02", 0.02},        {"1", 1.0},           {nullptr, std::nullopt}, {"", std::nullopt},
      {"0", std::nullopt},   {"-1", std::nullopt}, {"2", std::nullopt},     {"0.5x", std::nullopt},
      {"nan", std::nullopt},
  };
  for (const auto& [text, expected] : rows)
    EXPECT_EQ(parse_time_scale(text), expected) << (text ? text : "null");
}

}  // namespace
}  // namespace zyq::browser_host
