#pragma once
// The release manifest that the updater reads, served once over HTTP on the loopback
// interface from a thread of its own.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/result.h"

namespace zyq::app_updates {

struct ManifestServerLimits {
  // The updater connects right after the server starts; nobody else is waited for.
  std::chrono::milliseconds accept_deadline{60'000};
  // Bounds the read of the request and the send of the answer.
  std::chrono::milliseconds io_timeout{10'000};
};

// A listener on 127.0.0.1 with an OS-chosen port. The thread answers the first
// connection (any method, any path) with the manifest and ends; it also ends at the
// accept deadline or when the server is destroyed, so it never outlives its command.
class ManifestServer {
 public:
  // Fails with the operating system's message.
  static Result<std::unique_ptr<ManifestServer>> bind_loopback();
  ~ManifestServer();
  ManifestServer(const ManifestServer&) = delete;
  ManifestServer& operator=(const ManifestServer&) = delete;

  // The bound port; fails with the operating system's message.
  Result<std::uint16_t> port() const;
  // Starts the serving thread (once).
  Status serve(std::string manifest, ManifestServerLimits limits = {});
  // Ends the thread (a connection being answered is finished first) and waits for it.
  void stop();

 private:
  ManifestServer(int listener, int wake);
  int listener_ = -1;
  int wake_ = -1;  // an eventfd that interrupts the wait for a connection
  std::thread thread_;
};

}  // namespace zyq::app_updates
