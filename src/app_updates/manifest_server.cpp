/*
 * A one-shot HTTP server on 127.0.0.1. bind_loopback opens a listening socket on a port the OS
 * picks, plus an eventfd. serve hands the listener to a thread that waits for one connection,
 * answers it with the manifest whatever the request says, and closes the listener. stop writes to
 * the eventfd to wake that wait, then joins the thread. The destructor calls stop and closes the
 * descriptors the object still owns; port must be read before serve gives the listener away.
 */
#include "app_updates/manifest_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zyq::app_updates {
namespace {

std::string os_error() { return std::strerror(errno); }

// The milliseconds are split for timeval; for example, 10'500 ms becomes 10 s and 500000 µs.
void set_io_timeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void answer(int conn, const std::string& manifest) {
  char buffer[2048] = {0};
  // What the request says does not matter: every request gets the manifest.
  ssize_t got;
  // A single recv of up to 2048 bytes takes in the request without parsing it; with SO_RCVTIMEO it
  // gives up after io_timeout, and it is retried when a signal interrupts it.
  do {
    got = ::recv(conn, buffer, sizeof buffer, 0);
  } while (got < 0 && errno == EINTR);
  // Content-Length and Connection: close tell the client exactly where the body ends.
  const std::string response =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
      "Content-Length: " +
      std::to_string(manifest.size()) + "\r\nConnection: close\r\n\r\n" + manifest;
  std::size_t sent = 0;
  while (sent < response.size()) {
    // MSG_NOSIGNAL turns a peer that has gone away into an error return instead of a SIGPIPE.
    // Partial sends continue from the offset, and an error or a zero return ends the loop.
    const ssize_t n = ::send(conn, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
}

void wait_and_answer(int listener, int wake, const std::string& manifest,
                     ManifestServerLimits limits) {
  pollfd fds[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
  while (true) {
    // Waits on the listener and the eventfd together, for at most accept_deadline.
    const int ready = ::poll(fds, 2, static_cast<int>(limits.accept_deadline.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A readable eventfd means stop was called, and it wins even when a connection is waiting as
    // well.
    if (ready <= 0 || (fds[1].revents & POLLIN)) return;  // deadline, failure or stop
    const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0 && errno == EINTR) continue;
    if (conn < 0) return;
    set_io_timeout(conn, limits.io_timeout);
    answer(conn, manifest);
    ::close(conn);
    // Only one connection is ever answered; returning here ends the thread.
    return;
  }
}

// Owns the listener: closing it when done leaves later connections with no listener.
void serve_once(int listener, int wake, std::string manifest, ManifestServerLimits limits) {
  wait_and_answer(listener, wake, manifest, limits);
  ::close(listener);
}

}  // namespace

ManifestServer::ManifestServer(int listener, int wake) : listener_(listener), wake_(wake) {}

Result<std::unique_ptr<ManifestServer>> ManifestServer::bind_loopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return make_error(os_error());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the kernel choose a free port, which port() reads back later.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
    std::string text = os_error();
    ::close(fd);
    return make_error(text);
  }
  // The counter starts at 0, so poll sees the eventfd as readable only after stop writes to it.
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    std::string text = os_error();
    ::close(fd);
    return make_error(text);
  }
  // The constructor is private, so make_unique cannot reach it and new is used.
  return std::unique_ptr<ManifestServer>(new ManifestServer(fd, wake));
}

// After serve, listener_ is -1 and the thread closes the listener itself; wake_ is closed only
// after stop has joined the thread.
ManifestServer::~ManifestServer() {
  stop();
  if (listener_ >= 0) ::close(listener_);
  if (wake_ >= 0) ::close(wake_);
}

Result<std::uint16_t> ManifestServer::port() const {
  if (listener_ < 0) return make_error("the manifest listener is closed");
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return make_error(os_error());
  return ntohs(addr.sin_port);
}

Status ManifestServer::serve(std::string manifest, ManifestServerLimits limits) {
  // A second serve fails here while the thread is joinable, and after a join it fails on the
  // listener check, so serving happens at most once.
  if (thread_.joinable()) return make_error("the manifest is served already");
  if (listener_ < 0) return make_error("the manifest listener is closed");
  try {
    thread_ = std::thread(serve_once, listener_, wake_, std::move(manifest), limits);
  } catch (const std::system_error& e) {
    return make_error(e.what());
  }
  // The thread now owns the listener, so this object must not close it.
  listener_ = -1;
  return ok_status();
}

void ManifestServer::stop() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  // Adding 1 makes the eventfd readable. If the thread is still answering a connection, it
  // finishes first, which is bounded by io_timeout; if it has already returned, join comes back at
  // once.
  [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  thread_.join();
}

}  // namespace zyq::app_updates
