#include "browser_host/browser_host.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <memory>

#include "assets/asset_service.h"
#include "base/log.h"
#include "base/white_space.h"
#include "commands/dispatcher.h"
#include "crypto/random.h"
#include "http/headers.h"
#include "json/record.h"

namespace zyq::browser_host {
namespace {

constexpr auto kEventPingInterval = std::chrono::seconds(15);
// A client that sends nothing for this long while its request is read is dropped.
constexpr auto kRequestReadTimeout = std::chrono::seconds(5);
// The largest command argument the front end sends is a few kilobytes.
constexpr std::size_t kMaxRequestBodyBytes = 4 * 1024 * 1024;
// The server library listens with a backlog of 5: a page opening more connections at
// once than that has the rest dropped and retried by the kernel a second later.
constexpr int kListenBacklog = SOMAXCONN;

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string cookie_value(const std::string& header, std::string_view name) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string_view part(header.data() + pos, end - pos);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.substr(0, name.size()) == name &&
        part[name.size()] == '=') {
      return std::string(part.substr(name.size() + 1));
    }
    pos = end + 1;
  }
  return {};
}

// Whether an Accept-Encoding value takes Brotli: "br" listed without a zero weight.
bool accepts_brotli(std::string_view header) {
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    const std::size_t semicolon = item.find(';');
    if (!http::ascii_iequals(trim_white_space(item.substr(0, semicolon)), "br")) continue;
    if (semicolon == std::string_view::npos) return true;
    std::string_view weight = trim_white_space(item.substr(semicolon + 1));
    if (!weight.starts_with("q=") && !weight.starts_with("Q=")) return true;
    weight.remove_prefix(2);
    return weight.find_first_not_of("0.") != std::string_view::npos;
  }
  return false;
}

// Sends `bytes` (kept alive by `owner`) through a sized provider, which the server library
// writes as it is: a text body it would compress on every request, with Brotli at its
// slowest level (about a second for the largest script).
void send_unchanged(httplib::Response& res, const std::string& content_type, std::string_view bytes,
                    std::shared_ptr<const std::string> owner) {
  res.set_content_provider(
      bytes.size(), content_type,
      [bytes, owner](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(bytes.data() + offset, length);
      });
}

void send_json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body, "application/json; charset=utf-8");
}

void send_too_large(httplib::Response& res) {
  const std::string text = "请求内容过大：超过 " +
                           std::to_string(kMaxRequestBodyBytes / (1024 * 1024)) +
                           " MiB 上限，已拒绝";
  send_json(res, 413, "{\"error\":" + JsonText::string(text).text + "}");
}

}  // namespace

std::string token_cookie_name(int port) { return "zyq_token_" + std::to_string(port); }

Result<std::string> generate_token() {
  ZYQ_TRY_CTX(auto bytes, crypto::random_bytes(32), "failed to generate the browser host token");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(kHex[static_cast<unsigned char>(b) >> 4]);
    out.push_back(kHex[static_cast<unsigned char>(b) & 15]);
  }
  return out;
}

BrowserHost::BrowserHost(App& app, BrowserShell& shell, AppContext context, std::string token,
                         ConnectionLimits limits)
    : app_(app),
      shell_(shell),
      context_(std::move(context)),
      token_(std::move(token)),
      server_(std::make_unique<HostServer>(limits)) {
  server_->set_read_timeout(kRequestReadTimeout);
  server_->set_payload_max_length(kMaxRequestBodyBytes);
  server_->set_socket_options([this](socket_t sock) {
    httplib::default_socket_options(sock);
    listen_fd_ = sock;
  });
  install_routes();
}

BrowserHost::~BrowserHost() { stop(); }

Status BrowserHost::bind(int port) {
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return make_error("failed to bind 127.0.0.1");
  } else {
    if (!server_->bind_to_port("127.0.0.1", port)) {
      return make_error("failed to bind 127.0.0.1:" + std::to_string(port));
    }
    port_ = port;
  }
  // Listening again on a listening socket only changes its backlog.
  if (listen_fd_ < 0 || ::listen(listen_fd_, kListenBacklog) != 0) {
    return make_error("failed to widen the listen backlog of 127.0.0.1:" + std::to_string(port_));
  }
  return ok_status();
}

std::string BrowserHost::address() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

void BrowserHost::run() { server_->listen_after_bind(); }

void BrowserHost::stop() {
  shell_.close_all_streams();
  if (server_) server_->close_all();
}

void BrowserHost::install_routes() {
  // The library's own refusal, of a chunked body that outgrows the limit.
  server_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 413) send_too_large(res);
  });
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    const std::string port = std::to_string(port_);
    const std::string host = req.get_header_value("Host");
    if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
      res.status = 403;
      res.set_content("forbidden host", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Origin")) {
      const std::string origin = req.get_header_value("Origin");
      if (origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port) {
        res.status = 403;
        res.set_content("forbidden origin", "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    const bool by_query =
        req.has_param("token") && same_secret(req.get_param_value("token"), token_);
    const bool authorised =
        by_query || same_secret(req.get_header_value(kTokenHeader), token_) ||
        same_secret(cookie_value(req.get_header_value("Cookie"), token_cookie_name(port_)), token_);
    if (!authorised) {
      res.status = 401;
      res.set_content("missing or wrong token", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Refused before the body is read; the connection then closes, as the unread body
    // still stands in it.
    if (req.get_header_value<std::uint64_t>("Content-Length") > kMaxRequestBodyBytes) {
      send_too_large(res);
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    // The first page load carries the token in its address; the assets it pulls in
    // then authenticate by the cookie.
    if (by_query) {
      res.set_header("Set-Cookie", token_cookie_name(port_) + "=" + token_ +
                                       "; HttpOnly; SameSite=Strict; Path=/");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server_->Post(R"(/invoke/([A-Za-z0-9_:|\-]+))", [this](const httplib::Request& req,
                                                         httplib::Response& res) {
    commands::CommandCall call;
    call.name = req.matches[1];
    std::string_view body = req.body;
    while (!body.empty() && std::isspace(static_cast<unsigned char>(body.front())))
      body.remove_prefix(1);
    if (!body.empty()) {
      // The record layer's parser keeps integer and float literals apart ("-0" stays a float).
      auto parsed = json::parse_json(req.body);
      if (parsed.ok() && parsed->is_object()) {
        call.args = std::move(parsed).value();
      } else {
        call.bytes_payload = true;
        const std::string why = parsed.ok() ? "" : parsed.error().message();
        call.payload_problem = parsed.ok() ? "the request body is not a JSON object"
                               : why.find("recursion limit exceeded") != std::string::npos
                                   ? "the request body is nested too deeply"
                                   : "the request body is not JSON (" + why + ")";
      }
    }
    if (call.name == "shell_app_info") {
      nlohmann::ordered_json info;
      info["name"] = context_.product_name;
      info["version"] = context_.version;
      send_json(res, 200, info.dump());
      return;
    }
    auto promise = std::make_shared<std::promise<commands::CommandReply>>();
    auto answer = promise->get_future();
    std::string name = call.name;
    bool handled = commands::invoke_handler(
        app_, std::move(call),
        [promise](commands::CommandReply reply) { promise->set_value(std::move(reply)); });
    if (!handled) {
      send_json(
          res, 400,
          "{\"error\":" + JsonText::string(commands::command_not_found_text(name)).text + "}");
      return;
    }
    commands::CommandReply reply = answer.get();
    if (reply.ok)
      send_json(res, 200, reply.value.text);
    else
      send_json(res, 400, "{\"error\":" + reply.value.text + "}");
  });

  server_->Get("/events", [this](const httplib::Request&, httplib::Response& res) {
    auto stream = shell_.subscribe();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream](std::size_t, httplib::DataSink& sink) {
          auto events = take_events(*stream, kEventPingInterval);
          if (!events) return false;
          // Written outside the stream's lock: a reader that stops reading stalls only
          // its own connection, never an emitter.
          static const std::string ping = ": ping\n\n";
          const std::string& text = events->empty() ? ping : *events;
          return sink.write(text.data(), text.size());
        },
        [this, stream](bool) { shell_.unsubscribe(stream); });
  });

  server_->Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
    // The assets are stored Brotli-compressed: a browser that takes Brotli gets those bytes
    // as they are, any other the plain bytes.
    res.set_header("Vary", "Accept-Encoding");
    const assets::EmbeddedAsset* asset = assets::resolve_asset(assets::embedded_assets(), req.path);
    if (asset && accepts_brotli(req.get_header_value("Accept-Encoding"))) {
      res.set_header("Content-Encoding", "br");
      send_unchanged(res, assets::content_type_for(asset->key), asset->compressed, nullptr);
      return;
    }
    auto served = assets::serve_asset(req.path);
    if (!served.ok()) {
      res.status = 404;
      res.set_content(served.error().message(), "text/plain; charset=utf-8");
      return;
    }
    auto plain = std::make_shared<const std::string>(std::move(served->body));
    send_unchanged(res, served->content_type, *plain, plain);
  });
}

}  // namespace zyq::browser_host
