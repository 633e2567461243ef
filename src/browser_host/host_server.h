#pragma once
// The browser host's HTTP server: the library's routing over connections served one
// thread each, so an event stream or a slow client holds only its own thread.
//
// A request head must be complete within a deadline from the moment the connection waits
// for it, however steadily it trickles in, and within a size. Past the connection limit a newcomer
// takes the place of the connection that has waited longest on an unfinished head; when every
// connection is past its head, the newcomer is closed at once without being read. A
// connection whose request body was not read to its end (a request refused before its
// body) is closed after the answer.

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>

namespace zyq::browser_host {

struct ConnectionLimits {
  // Connections served at once, event streams included.
  std::size_t max_connections = 512;
  std::chrono::milliseconds head_deadline = std::chrono::seconds(10);
  // The library's line reader grows without bound; a head larger than this is cut off.
  std::size_t max_head_bytes = 64 * 1024;
};

class HostServer final : public httplib::Server {
 public:
  explicit HostServer(ConnectionLimits limits);

  // Stops accepting and drops every connection waiting for a request head; requests in
  // progress are answered first (event streams end through their providers).
  void close_all();

 private:
  struct Tracked {
    bool awaiting_head = true;
    std::chrono::steady_clock::time_point since;
  };

  bool process_and_close_socket(socket_t sock) override;
  bool admit(socket_t sock);
  // Marks the connection as waiting for its next head; false when it is to end instead
  // (the server closes, or a newcomer took its place).
  bool await_head(socket_t sock);
  void head_read(socket_t sock);
  void release(socket_t sock);

  const ConnectionLimits limits_;
  std::mutex mu_;
  std::map<socket_t, Tracked> connections_;
  bool closing_ = false;
};

}  // namespace zyq::browser_host
