#pragma once
// HTTP transport over libcurl. A Client is shared by reference: any number of
// requests may run at once; its cookie jar is guarded inside (a curl share).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "http/headers.h"

namespace zyq::http {

struct Request {
  std::string method = "GET";  // upper case
  std::string url;
  Headers headers;  // replace the client's defaults of the same name
  std::string body;
};

struct Response {
  std::uint16_t status = 0;
  Headers headers;   // of the final answer, in wire order
  std::string body;  // raw bytes, transfer and content codings removed
  std::string url;   // effective URL after redirects
  // Set when the status line and headers arrived but the body could not be read.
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
  // success here.
  Result<Response> send(const Request& request) const;

  const ClientOptions& options() const { return options_; }

  struct Impl;

 private:
  explicit Client(ClientOptions options);
  ClientOptions options_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zyq::http
