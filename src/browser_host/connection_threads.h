#pragma once
// The browser host's connections, one thread each: an event stream or a slow client
// holds only its own thread, never the one a command needs. Past the limit a new
// connection is refused (answered at once by one overflow thread, then closed), so the
// connections already served never stall behind it.

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zyq::browser_host {

class ConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::size_t max_connections);
  ~ConnectionThreads() override;

  void enqueue(std::function<void()> fn) override;
  // Waits until every connection has ended (the server closed its listener first).
  void shutdown() override;

  // Whether the calling thread serves a connection that came past the limit.
  static bool over_capacity();

 private:
  void run_overflow();

  const std::size_t max_connections_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t live_ = 0;
  bool stopping_ = false;
  std::deque<std::function<void()>> overflow_;
  std::thread overflow_thread_;
};

}  // namespace zyq::browser_host
