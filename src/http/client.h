#pragma once
// HTTP transport over libcurl. A Client is shared by reference: any number of
// requests may run at once; its cookie jar is guarded inside (a curl share).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "http/headers.h"

namespace zyq::http {

// An answer larger than this is refused unless the client or the call sets its own cap:
// no peer can make the process hold an unbounded body.
inline constexpr std::uint64_t kDefaultMaxBodyBytes = 8ull << 20;

// Limits of one call instead of the client's own (zero: the client's). A caller that
// must get on after a dead peer (a synchronisation's page) sets them; a download sets
// its own body cap.
struct CallLimits {
  std::chrono::milliseconds total_timeout{0};
  std::chrono::seconds stall_time{0};  // below low_speed_limit_bytes per second this long
  std::uint64_t max_body_bytes = 0;    // counted after decompression, sink or buffer alike
};

struct Request {
  std::string method = "GET";  // upper case
  std::string url;
  Headers headers;  // replace the client's defaults of the same name
  std::string body;
  CallLimits limits{};
  // When set, the answer's body goes here piece by piece instead of into
  // Response::body (large downloads); `head` then holds the status and headers.
  // Returning false aborts the transfer.
  std::function<bool(const struct Response& head, std::string_view piece)> body_sink;
};

struct Response {
  std::uint16_t status = 0;
  Headers headers;   // of the final answer, in wire order
  std::string body;  // raw bytes, transfer and content codings removed
  std::string url;   // effective URL after redirects
  // Set when the status line and headers arrived but the body could not be read (the
  // body cap among the causes); `body` then holds no usable answer.
  std::optional<std::string> body_error;
};

struct ClientOptions {
  Headers default_headers;
  bool cookie_jar = true;
  // Dead connections must never hang a caller: connect time-out and stall guard.
  std::chrono::seconds connect_timeout{30};
  long low_speed_limit_bytes = 1;
  std::chrono::seconds low_speed_time{120};
  // Bound on the whole exchange (connecting, sending, reading); zero leaves it unbounded.
  std::chrono::milliseconds total_timeout{0};
  // Bound on the answer's body after decompression; a larger one ends in body_error.
  std::uint64_t max_body_bytes = kDefaultMaxBodyBytes;
  bool follow_redirects = true;
  // Redirects may lead to plain http only when the caller allows it (loopback tests).
  bool allow_plain_http_redirects = false;
};

class Client {
 public:
  // Validates the default headers (no control bytes) and makes an empty cookie jar.
  static Result<std::shared_ptr<Client>> create(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends one request and reads the whole answer. An error means nothing usable came
  // back (bad URL, resolution, connection, TLS, protocol, time-out); every status is a
  // success here. A call's stall guard can only be tighter than the client's; its
  // body cap replaces the client's, larger or smaller.
  Result<Response> send(const Request& request) const;

  const ClientOptions& options() const { return options_; }

  struct Impl;

 private:
  explicit Client(ClientOptions options);
  ClientOptions options_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zyq::http
