// The body cap of every HTTP answer: announced, streamed and compressed bodies over the
// cap end in an error without the process ever holding them.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "http/client.h"
#include "wqb/client/brain_http.h"

namespace zyq {
namespace {

// One-connection-at-a-time server of this test: reads a request head, then lets `answer`
// write to the socket. Counts the bytes the answer managed to send.
class RawServer {
 public:
  using Answer = std::function<void(int fd, std::atomic<std::uint64_t>& sent)>;

  // Binds loopback with port zero so the system picks a free port, and getsockname reads it back
  // for url(). The thread accepts just one connection, so each request needs its own server.
  explicit RawServer(Answer answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::string head;
      char c;
      while (head.find("\r\n\r\n") == std::string::npos && ::read(fd, &c, 1) == 1) head += c;
      answer_(fd, sent_);
      ::close(fd);
    });
  }
  ~RawServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/big"; }
  std::uint64_t sent() const { return sent_; }

 private:
  Answer answer_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<std::uint64_t> sent_{0};
  std::thread thread_;
};

bool send_all(int fd, std::string_view bytes, std::atomic<std::uint64_t>& sent) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a client that has hung up into an error instead of SIGPIPE.
    // Such an error makes the answer stop sending.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::uint64_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// 256 MiB is 268435456 bytes, far over the 8388608-byte limit the first test expects.
constexpr std::uint64_t kHugeBytes = 256ull << 20;

// gzip of kHugeBytes zero bytes: about a quarter of a MiB on the wire.
std::string gzip_of_zeros(std::uint64_t size) {
  z_stream z{};
  // Adding 16 to the 15 window bits makes zlib write a gzip wrapper, which is what
  // Content-Encoding: gzip announces.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  const std::string block(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  for (std::uint64_t done = 0; done < size; done += block.size()) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
    z.avail_in = static_cast<uInt>(block.size());
    // Only the last 1 MiB block asks deflate to finish. For 256 MiB that is the 256th block.
    const int flush = done + block.size() >= size ? Z_FINISH : Z_NO_FLUSH;
    // Keeps draining while deflate fills the whole 64 KiB buffer, because output may still be
    // pending.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

// ru_maxrss is the peak resident size in KiB on Linux, so a difference measures how far the
// high-water mark rose.
long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct OversizedCase {
  const char* name;
  RawServer::Answer answer;
};

TEST(HttpBodyCap, OversizedAnswersEndInAnErrorWithMemoryStayingLow) {
  const std::string bomb = gzip_of_zeros(kHugeBytes);
  const OversizedCase cases[] = {
      // Refused on the announced length: the body is never sent, so a client that waited
      // for it would hang until the stall guard.
      {"announced",
       [](int fd, std::atomic<std::uint64_t>& sent) {
         send_all(fd,
                  "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kHugeBytes) + "\r\n\r\n",
                  sent);
         // Sends only the head, then blocks in read until the client closes the connection.
         char c;
         (void)::read(fd, &c, 1);  // until the client hangs up
       }},
      {"chunked without a length",
       [](int fd, std::atomic<std::uint64_t>& sent) {
         if (!send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", sent)) return;
         // The hex size 10000 is 65536 bytes, so 4096 chunks add up to kHugeBytes unless the
         // client hangs up first.
         const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
         for (std::uint64_t done = 0; done < kHugeBytes; done += 0x10000)
           if (!send_all(fd, chunk, sent)) return;
         send_all(fd, "0\r\n\r\n", sent);
       }},
      {"decompression bomb",
       [&bomb](int fd, std::atomic<std::uint64_t>& sent) {
         send_all(fd,
                  "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                      std::to_string(bomb.size()) + "\r\n\r\n" + bomb,
                  sent);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(c.answer);
    const long rss_before = max_rss_kib();
    http::ClientOptions options;
    // The stall guard is raised so the announced case cannot pass merely by timing out.
    options.low_speed_time = std::chrono::seconds(20);
    auto client = http::Client::create(options);
    ASSERT_TRUE(client.ok());
    auto r = send_and_read(**client, http::Request{"GET", server.url(), {}, ""}, "GET /big");
    ASSERT_FALSE(r.ok());
    const std::string chain = r.error().full();
    EXPECT_NE(chain.find("larger than the limit of 8388608 bytes"), std::string::npos) << chain;
    // The peak may grow by less than 64 MiB while the body is 256 MiB, so the body was never held
    // whole.
    EXPECT_LT(max_rss_kib() - rss_before, 64 * 1024);
  }
}

TEST(HttpBodyCap, ACallsOwnCapReplacesTheClients) {
  const std::string body(3 << 20, 'x');
  const auto answer = [&body](int fd, std::atomic<std::uint64_t>& sent) {
    send_all(
        fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
        sent);
  };
  http::ClientOptions options;
  // The client's cap of 1 MiB is below the 3 MiB body.
  options.max_body_bytes = 1 << 20;
  auto client = http::Client::create(options);
  ASSERT_TRUE(client.ok());
  {
    RawServer server(answer);
    auto r = (*client)->send(http::Request{"GET", server.url(), {}, ""});
    // Refused on the announced length, whether or not curl saw the end of the headers.
    EXPECT_TRUE(!r.ok() || r->body_error.has_value());
  }
  {
    RawServer server(answer);
    http::Request request{"GET", server.url(), {}, ""};
    // The request's own 4 MiB cap replaces the client's 1 MiB, so the same body now passes.
    request.limits.max_body_bytes = 4 << 20;
    std::uint64_t streamed = 0;
    // The sink is given the body in pieces, and returning true accepts each one. Their sizes must
    // add up to the full 3 MiB.
    request.body_sink = [&](const http::Response&, std::string_view piece) {
      streamed += piece.size();
      return true;
    };
    auto r = (*client)->send(request);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->body_error.has_value());
    EXPECT_EQ(streamed, body.size());
  }
}

}  // namespace
}  // namespace zyq
