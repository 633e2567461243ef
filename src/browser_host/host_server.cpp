#include "browser_host/host_server.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

namespace zyq::browser_host {
namespace {

using SteadyClock = std::chrono::steady_clock;

// One thread per connection; shutdown waits until every one has ended.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      ++live_;
    }
    std::thread([this, fn = std::move(fn)] {
      fn();
      std::lock_guard lock(mu_);
      if (--live_ == 0) cv_.notify_all();
    }).detach();
  }

  void shutdown() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return live_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t live_ = 0;
};

// Whether `sock` became ready for `events` (or hung up) before `until`.
bool wait_ready(socket_t sock, short events, SteadyClock::time_point until) {
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now());
    pollfd p{sock, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

void socket_address(socket_t sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  auto* any = reinterpret_cast<sockaddr*>(&addr);
  if ((peer ? ::getpeername(sock, any, &len) : ::getsockname(sock, any, &len)) != 0) return;
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (::getnameinfo(any, len, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(service);
  }
}

// The library's request parser over one connection, with the head's deadline on top of
// the per-read time-out, and a count of the body bytes the handlers consumed.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(socket_t sock, std::chrono::microseconds read_timeout,
                   std::chrono::microseconds write_timeout, std::size_t max_head_bytes)
      : sock_(sock),
        read_timeout_(read_timeout),
        write_timeout_(write_timeout),
        max_head_bytes_(max_head_bytes) {}

  void begin_head(SteadyClock::time_point deadline) {
    head_deadline_ = deadline;
    in_head_ = true;
    head_bytes_ = 0;
  }
  void end_head() {
    in_head_ = false;
    body_bytes_ = 0;
  }
  std::uint64_t body_bytes() const { return body_bytes_; }

  // Whether the next request has begun to arrive by `until`.
  bool await_request(SteadyClock::time_point until) const {
    return off_ < len_ || wait_ready(sock_, POLLIN, until);
  }

  bool is_readable() const override {
    return off_ < len_ || wait_ready(sock_, POLLIN, read_until());
  }
  bool is_writable() const override {
    return wait_ready(sock_, POLLOUT, SteadyClock::now() + write_timeout_);
  }

  // The parser reads the head a byte at a time, so everything past it stays buffered
  // here and counts as body (or as the next request) only once handed out.
  ssize_t read(char* ptr, size_t size) override {
    if (off_ == len_) {
      if (!wait_ready(sock_, POLLIN, read_until())) return -1;
      const ssize_t n = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
      if (n <= 0) return n;
      off_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, len_ - off_);
    if (in_head_ && (head_bytes_ += n) > max_head_bytes_) return -1;
    std::memcpy(ptr, buffer_.data() + off_, n);
    off_ += n;
    if (!in_head_) body_bytes_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return ::send(sock_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    socket_address(sock_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    socket_address(sock_, false, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  SteadyClock::time_point read_until() const {
    const auto until = SteadyClock::now() + read_timeout_;
    return in_head_ ? std::min(until, head_deadline_) : until;
  }

  const socket_t sock_;
  const std::chrono::microseconds read_timeout_;
  const std::chrono::microseconds write_timeout_;
  const std::size_t max_head_bytes_;
  std::array<char, 4096> buffer_{};
  std::size_t off_ = 0;
  std::size_t len_ = 0;
  bool in_head_ = true;
  std::size_t head_bytes_ = 0;
  SteadyClock::time_point head_deadline_;
  std::uint64_t body_bytes_ = 0;
};

std::chrono::microseconds duration_of(time_t sec, time_t usec) {
  return std::chrono::seconds(sec) + std::chrono::microseconds(usec);
}

}  // namespace

HostServer::HostServer(ConnectionLimits limits) : limits_(limits) {
  new_task_queue = [] { return new ConnectionThreads(); };
}

void HostServer::close_all() {
  stop();
  std::lock_guard lock(mu_);
  closing_ = true;
  for (const auto& [sock, tracked] : connections_) {
    if (tracked.awaiting_head) ::shutdown(sock, SHUT_RDWR);
  }
}

bool HostServer::admit(socket_t sock) {
  std::lock_guard lock(mu_);
  if (closing_) return false;
  if (connections_.size() >= limits_.max_connections) {
    auto oldest = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (it->second.awaiting_head &&
          (oldest == connections_.end() || it->second.since < oldest->second.since)) {
        oldest = it;
      }
    }
    if (oldest == connections_.end()) return false;
    // Its own thread ends on the shut-down socket and closes it; it is no longer
    // counted from here on.
    ::shutdown(oldest->first, SHUT_RDWR);
    connections_.erase(oldest);
  }
  connections_[sock] = Tracked{true, SteadyClock::now()};
  return true;
}

bool HostServer::await_head(socket_t sock) {
  std::lock_guard lock(mu_);
  auto it = connections_.find(sock);
  if (closing_ || it == connections_.end()) return false;
  it->second = Tracked{true, SteadyClock::now()};
  return true;
}

void HostServer::head_read(socket_t sock) {
  std::lock_guard lock(mu_);
  if (auto it = connections_.find(sock); it != connections_.end()) it->second.awaiting_head = false;
}

void HostServer::release(socket_t sock) {
  // Under the lock, before the socket is closed: its number may be reused at once, and
  // nothing may shut the new connection down in its stead.
  std::lock_guard lock(mu_);
  connections_.erase(sock);
}

bool HostServer::process_and_close_socket(socket_t sock) {
  if (!admit(sock)) {
    ::close(sock);
    return false;
  }
  ConnectionStream strm(sock, duration_of(read_timeout_sec_, read_timeout_usec_),
                        duration_of(write_timeout_sec_, write_timeout_usec_),
                        limits_.max_head_bytes);
  const auto keep_alive = std::chrono::seconds(keep_alive_timeout_sec_);
  for (std::size_t left = keep_alive_max_count_; left > 0 && await_head(sock); --left) {
    const auto waiting_since = SteadyClock::now();
    const auto head_deadline = waiting_since + limits_.head_deadline;
    strm.begin_head(head_deadline);
    if (!strm.await_request(std::min(waiting_since + keep_alive, head_deadline))) break;
    bool whole_head = false;
    bool chunked = false;
    std::uint64_t announced_body = 0;
    bool connection_closed = false;
    const bool answered =
        process_request(strm, left == 1, connection_closed, [&](httplib::Request& req) {
          whole_head = true;
          strm.end_head();
          head_read(sock);
          announced_body = req.get_header_value<std::uint64_t>("Content-Length");
          chunked = req.has_header("Transfer-Encoding");
        });
    // What is left of an unread body would be taken for the next request. A chunked
    // body's end is not seen from here, so such a connection ends too.
    const bool body_consumed = !chunked && strm.body_bytes() >= announced_body;
    if (!answered || connection_closed || !whole_head || !body_consumed) break;
  }
  release(sock);
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return true;
}

}  // namespace zyq::browser_host
