#pragma once
// The browser host's HTTP server: embedded assets, `POST /invoke/<command>` and the
// event stream `GET /events`, on 127.0.0.1 only, for requests that carry the token and
// name this server in Host (and Origin, when sent).

#include <memory>
#include <string>

#include "browser_host/browser_shell.h"
#include "browser_host/host_server.h"
#include "lib/app_context.h"
#include "runtime/app.h"

namespace zyq::browser_host {

inline constexpr const char* kTokenHeader = "X-Zyq-Token";

// Cookies are shared by every port of a host name, so each browser host names its own.
std::string token_cookie_name(int port);

// 32 random bytes as 64 hexadecimal digits.
Result<std::string> generate_token();

class BrowserHost {
 public:
  BrowserHost(App& app, BrowserShell& shell, AppContext context, std::string token,
              ConnectionLimits limits = {});
  ~BrowserHost();

  // Binds 127.0.0.1:`port` (0: any free port).
  Status bind(int port);
  int port() const { return port_; }
  // "http://127.0.0.1:<port>/?token=<token>"
  std::string address() const;

  // Serves until stop(); blocks.
  void run();
  void stop();

 private:
  void install_routes();

  App& app_;
  BrowserShell& shell_;
  AppContext context_;
  std::string token_;
  int port_ = 0;
  int listen_fd_ = -1;
  std::unique_ptr<HostServer> server_;
};

}  // namespace zyq::browser_host
