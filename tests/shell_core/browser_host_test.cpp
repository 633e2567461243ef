#include "browser_host/browser_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "assets/asset_service.h"
#include "base/clock.h"
#include "browser_host/scaled_clock.h"
#include "runtime/app.h"

namespace zyq::browser_host {
namespace {

using std::chrono::steady_clock;
using namespace std::chrono_literals;

// A browser host serving on a free port for the life of the object.
struct RunningHost {
  explicit RunningHost(std::string token_text, ConnectionLimits limits = {})
      : token(std::move(token_text)), host(app, shell, build_app_context(), token, limits) {
    EXPECT_TRUE(host.bind(0).ok());
    server = std::thread([this] { host.run(); });
    // listen_after_bind starts accepting at once; wait until it answers.
    for (int i = 0; i < 200; ++i) {
      if (client().Get("/")) break;
      std::this_thread::sleep_for(5ms);
    }
  }
  ~RunningHost() {
    host.stop();
    server.join();
  }
  httplib::Client client() const { return httplib::Client("127.0.0.1", host.port()); }

  std::string token;
  BrowserShell shell;
  App app{shell, std::make_shared<ManualClock>(), 2};
  BrowserHost host;
  std::thread server;
};

class BrowserHostTest : public ::testing::Test {
 protected:
  explicit BrowserHostTest(ConnectionLimits limits = {})
      : running_(std::string("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"),
                 limits) {}

  httplib::Client client() { return running_.client(); }
  httplib::Headers with_token(httplib::Headers extra = {}) {
    extra.emplace(kTokenHeader, token_);
    return extra;
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(host_.port()); }
  std::string host_line() const {
    return "Host: 127.0.0.1:" + std::to_string(host_.port()) + "\r\n";
  }

  RunningHost running_;
  const std::string& token_ = running_.token;
  App& app_ = running_.app;
  BrowserHost& host_ = running_.host;
};

TEST_F(BrowserHostTest, RefusesRequestsWithoutTheTokenOrFromAForeignOrigin) {
  struct Row {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  const std::string wrong_token(token_.size(), 'f');
  const std::string cookie = token_cookie_name(host_.port());
  const std::vector<Row> rows = {
      {"no token", {{"Origin", origin()}}, 401},
      {"wrong token", {{kTokenHeader, wrong_token}}, 401},
      {"short token", {{kTokenHeader, token_.substr(0, 10)}}, 401},
      {"foreign origin", with_token({{"Origin", "http://evil.example"}}), 403},
      {"other port", with_token({{"Origin", "http://127.0.0.1:1"}}), 403},
      {"foreign host", with_token({{"Host", "evil.example"}}), 403},
      {"token and own origin", with_token({{"Origin", origin()}}), 200},
      {"token as cookie", {{"Cookie", "a=b; " + cookie + "=" + token_}}, 200},
      {"cookie of another port", {{"Cookie", token_cookie_name(1) + "=" + token_}}, 401},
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
  EXPECT_NE(by_query->get_header_value("Set-Cookie").find(cookie + "=" + token_),
            std::string::npos);
}

// A browser keeps one cookie per name for 127.0.0.1, whatever the port.
TEST(BrowserHostCookie, TwoHostsOnOneMachineKeepTheirOwnCookies) {
  RunningHost first(std::string(64, 'a'));
  RunningHost second(std::string(64, 'b'));
  std::map<std::string, std::string> jar;
  for (const RunningHost* running : {&first, &second}) {
    auto page = running->client().Get(("/?token=" + running->token).c_str());
    ASSERT_TRUE(page);
    const std::string set = page->get_header_value("Set-Cookie");
    const auto eq = set.find('=');
    jar[set.substr(0, eq)] = set.substr(eq + 1, set.find(';') - eq - 1);
  }
  std::string cookies;
  for (const auto& [name, value] : jar) cookies += name + "=" + value + "; ";
  for (const RunningHost* running : {&first, &second}) {
    auto asset = running->client().Get("/", {{"Cookie", cookies}});
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->status, 200) << cookies;
  }
}

TEST_F(BrowserHostTest, AssetsGoOutAsStoredWhereBrotliIsTakenElsePlain) {
  const std::string key = "/index.html";
  const assets::EmbeddedAsset* stored = assets::find_asset(assets::embedded_assets(), key);
  ASSERT_NE(stored, nullptr);
  auto plain = assets::serve_asset(key);
  ASSERT_TRUE(plain.ok());
  struct Row {
    const char* accept;
    bool brotli;
  };
  const Row rows[] = {
      {"gzip, deflate, br, zstd", true}, {"BR;q=0.5", true},  {"gzip, br;q=0", false},
      {"br; q=0.000, gzip", false},      {"identity", false}, {"brotli", false},
  };
  for (const auto& row : rows) {
    auto c = client();
    c.set_decompress(false);
    auto res = c.Get(key.c_str(), with_token({{"Accept-Encoding", row.accept}}));
    ASSERT_TRUE(res) << row.accept;
    EXPECT_EQ(res->status, 200) << row.accept;
    EXPECT_EQ(res->get_header_value("Content-Type"), plain->content_type) << row.accept;
    EXPECT_EQ(res->get_header_value("Content-Encoding"), row.brotli ? "br" : "") << row.accept;
    EXPECT_EQ(res->body, row.brotli ? std::string(stored->compressed) : plain->body) << row.accept;
  }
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
    std::this_thread::sleep_for(5ms);
  }
  reader.join();
  EXPECT_EQ(received.substr(0, received.find("\n\n") + 2), "event: alphas:changed\ndata: null\n\n");
}

// A raw client socket to the host (for connections a library client would never leave
// half-open).
int connect_raw(int port, int receive_buffer_bytes = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (receive_buffer_bytes > 0) {
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer_bytes,
                       sizeof receive_buffer_bytes);
  }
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

// False once the host has hung up.
bool send_all(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

struct RawRead {
  std::string data;
  bool ended = false;  // the host closed the connection
};

// Reads until `marker` has arrived (all of it when empty), the host closes, or `guard`
// passes; the guard only keeps a broken host from hanging the test.
RawRead read_raw(int fd, std::string_view marker, std::chrono::milliseconds guard = 30s) {
  RawRead out;
  const auto until = steady_clock::now() + guard;
  while (marker.empty() || out.data.find(marker) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      out.ended = true;
      break;
    }
    out.data.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

bool still_open(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

// A capacity check, not a benchmark: with many event streams and slow clients held open,
// a command is still answered well within its time-out.
TEST_F(BrowserHostTest, CommandsAreAnsweredWhileEventStreamsAndSlowClientsHoldConnections) {
  std::vector<int> held;
  for (int i = 0; i < 64; ++i) {
    const int fd = connect_raw(host_.port());
    ASSERT_GE(fd, 0);
    send_all(fd,
             "GET /events HTTP/1.1\r\n" + host_line() + kTokenHeader + ": " + token_ + "\r\n\r\n");
    held.push_back(fd);
  }
  for (int i = 0; i < 64; ++i) {
    const int fd = connect_raw(host_.port());
    ASSERT_GE(fd, 0);
    send_all(fd, "POST /invoke/get_runtime_timing_config HTTP/1.1\r\n" +
                     host_line());  // headers never end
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
  // The body is offered while the answer is awaited: a host that read it all before
  // answering would take every byte.
  const std::size_t announced = 64u * 1024 * 1024;
  const int fd = connect_raw(host_.port());
  ASSERT_GE(fd, 0);
  send_all(fd, "POST /invoke/get_runtime_timing_config HTTP/1.1\r\n" + host_line() + kTokenHeader +
                   ": " + token_ + "\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\n");
  ASSERT_EQ(::fcntl(fd, F_SETFL, O_NONBLOCK), 0);
  const std::string chunk(64 * 1024, ' ');
  std::size_t sent = 0;
  std::string answer;
  const auto until = steady_clock::now() + 30s;
  while (steady_clock::now() < until) {
    pollfd p{fd, static_cast<short>(POLLIN | (sent < announced ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    if (p.revents & POLLIN) {
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    } else if (p.revents & POLLOUT) {
      const ssize_t n =
          ::send(fd, chunk.data(), std::min(chunk.size(), announced - sent), MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
    } else {
      break;
    }
  }
  ::close(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"({"error":"请求内容过大：超过 4 MiB 上限，已拒绝"})"), std::string::npos);
  EXPECT_LT(sent, announced / 2);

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

class ShortHeadDeadlineTest : public BrowserHostTest {
 protected:
  ShortHeadDeadlineTest() : BrowserHostTest({.head_deadline = 300ms}) {}
};

// Each line arrives well within the per-read time-out; only a deadline for the whole
// head ends the connection.
TEST_F(ShortHeadDeadlineTest, AHeadThatTricklesInIsCutOffAtItsDeadline) {
  const int fd = connect_raw(host_.port());
  ASSERT_GE(fd, 0);
  send_all(fd, "POST /invoke/get_runtime_timing_config HTTP/1.1\r\n" + host_line());
  RawRead read;
  for (int line = 0; line < 200 && !read.ended; ++line) {
    send_all(fd, "X-Slow: " + std::to_string(line) + "\r\n");
    read = read_raw(fd, "\r\n\r\n", 50ms);
    if (!read.data.empty()) read = read_raw(fd, "");
  }
  ::close(fd);
  EXPECT_TRUE(read.ended);
  EXPECT_EQ(read.data.find("200 OK"), std::string::npos) << read.data;
}

// A head sent fast, without end, is cut off at its size and never answered.
TEST_F(BrowserHostTest, AnEndlessHeadIsCutOffAtItsSize) {
  const int fd = connect_raw(host_.port());
  ASSERT_GE(fd, 0);
  send_all(fd, "POST /invoke/get_runtime_timing_config HTTP/1.1\r\n" + host_line());
  const std::string line = "X-Big: " + std::string(1000, 'a') + "\r\n";
  std::size_t sent = 0;
  while (sent < (64u << 20) && send_all(fd, line)) sent += line.size();
  RawRead read = read_raw(fd, "");
  ::close(fd);
  EXPECT_LT(sent, 64u << 20);  // the host hung up long before
  EXPECT_EQ(read.data.find("200 OK"), std::string::npos) << read.data;
}

class FewConnectionsTest : public BrowserHostTest {
 protected:
  static constexpr std::size_t kCapacity = 8;
  FewConnectionsTest() : BrowserHostTest({.max_connections = kCapacity}) {}

  // A subscribed event stream, or -1 when the host turned the connection away.
  int open_event_stream() {
    const int fd = connect_raw(host_.port());
    send_all(fd,
             "GET /events HTTP/1.1\r\n" + host_line() + kTokenHeader + ": " + token_ + "\r\n\r\n");
    if (read_raw(fd, "\r\n\r\n").data.find("200 OK") != std::string::npos) return fd;
    ::close(fd);
    return -1;
  }
};

// Three times as many heads as the host has places, each still within its 10 s deadline
// and kept alive by a line now and then: a command still finds a place. One second is a
// generous bound for a local round trip, yet far short of the deadline that would
// otherwise free a place.
TEST_F(FewConnectionsTest, ACommandIsAnsweredDuringASlowHeadFlood) {
  const auto flood_started = steady_clock::now();
  std::vector<int> flood;
  for (std::size_t i = 0; i < 3 * kCapacity; ++i) {
    const int fd = connect_raw(host_.port());
    ASSERT_GE(fd, 0);
    send_all(fd, "POST /invoke/get_runtime_timing_config HTTP/1.1\r\n" + host_line());
    flood.push_back(fd);
  }
  std::atomic<bool> flooding{true};
  std::thread trickle([&] {
    while (flooding) {
      for (int fd : flood) send_all(fd, "X-Slow: 1\r\n");
      std::this_thread::sleep_for(200ms);
    }
  });
  for (int round = 0; round < 3; ++round) {
    auto c = client();
    c.set_read_timeout(20s);
    const auto asked = steady_clock::now();
    auto res = c.Post("/invoke/get_runtime_timing_config", with_token(), "{}", "application/json");
    const auto took = steady_clock::now() - asked;
    ASSERT_TRUE(res) << "round " << round;
    EXPECT_EQ(res->status, 200);
    EXPECT_LT(took, 1s) << "round " << round;
  }
  // The slow heads still hold their places (only the oldest made way).
  EXPECT_GE(std::count_if(flood.begin(), flood.end(), still_open), kCapacity / 2);
  EXPECT_LT(steady_clock::now() - flood_started, ConnectionLimits{}.head_deadline);
  flooding = false;
  trickle.join();
  for (int fd : flood) ::close(fd);
}

TEST_F(FewConnectionsTest, AConnectionPastTheLimitIsClosedUnanswered) {
  std::vector<int> streams;
  while (streams.size() < kCapacity) {
    // A connection the fixture made may still be counted for a moment after its answer.
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      fd = open_event_stream();
      if (fd < 0) std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(fd, 0) << "stream " << streams.size();
    streams.push_back(fd);
  }
  const int extra = connect_raw(host_.port());
  ASSERT_GE(extra, 0);
  send_all(extra, "POST /invoke/get_runtime_timing_config HTTP/1.1\r\n" + host_line() +
                      kTokenHeader + ": " + token_ + "\r\nContent-Length: 2\r\n\r\n{}");
  const RawRead read = read_raw(extra, "");
  ::close(extra);
  EXPECT_TRUE(read.ended);
  EXPECT_EQ(read.data, "");
  for (int fd : streams) EXPECT_TRUE(still_open(fd));
  for (int fd : streams) ::close(fd);
}

// The stalled reader's socket takes little and is never read; each event is emitted only
// after the other reader has received the one before. An emission that waited on the
// stalled connection would take its 5 s write time-out. The events come to some three
// times what the host's send buffer and the stream's queue can hold between them.
TEST_F(BrowserHostTest, AStalledEventReaderDelaysNeitherEmissionsNorOtherReaders) {
  const int stalled = connect_raw(host_.port(), 4096);
  ASSERT_GE(stalled, 0);
  send_all(stalled,
           "GET /events HTTP/1.1\r\n" + host_line() + kTokenHeader + ": " + token_ + "\r\n\r\n");
  ASSERT_NE(read_raw(stalled, "\r\n\r\n").data.find("200 OK"), std::string::npos);

  const std::string marker = "event: alphas:sync-updated\n";
  std::atomic<int> received{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    auto c = client();
    std::string tail;
    c.Get("/events", with_token(), [&](const char* data, size_t len) {
      tail.append(data, len);
      for (auto at = tail.find(marker); at != std::string::npos; at = tail.find(marker)) {
        ++received;
        tail.erase(0, at + marker.size());
      }
      if (tail.size() > marker.size()) tail.erase(0, tail.size() - marker.size());
      return !done;
    });
  });
  const JsonText payload = JsonText::string(std::string(16 * 1024, 'x'));
  // Until the reader has subscribed.
  for (int i = 0; i < 2000 && received == 0; ++i) {
    (void)app_.events.emit("alphas:sync-updated", payload);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GT(received, 0);

  steady_clock::duration slowest{};
  for (int i = 0; i < 1500; ++i) {
    const int before = received;
    const auto started = steady_clock::now();
    (void)app_.events.emit("alphas:sync-updated", payload);
    slowest = std::max(slowest, steady_clock::now() - started);
    const auto until = steady_clock::now() + 10s;
    while (received == before && steady_clock::now() < until) std::this_thread::sleep_for(100us);
    ASSERT_GT(received, before) << "event " << i;
  }
  EXPECT_LT(slowest, 1s);
  done = true;
  (void)app_.events.emit("alphas:changed");
  reader.join();

  // Fallen far behind, the stalled reader was cut off: once drained, its stream ends.
  EXPECT_TRUE(read_raw(stalled, "").ended);
  ::close(stalled);
}

TEST(EventStreamQueue, AReaderThatFallsBehindIsDisconnectedAndTheOthersKeepTheirEvents) {
  BrowserShell shell;
  auto behind = shell.subscribe();
  auto keeping_up = shell.subscribe();
  for (std::size_t i = 0; i <= kMaxQueuedEvents; ++i) {
    shell.emit_to_webviews("alphas:changed", std::to_string(i));
    EXPECT_EQ(take_events(*keeping_up, 0ms), sse_message("alphas:changed", std::to_string(i)));
  }
  EXPECT_EQ(take_events(*behind, 0ms), std::nullopt);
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
