/*
 * Builds BRAIN's HTTP clients and reads their answers. A client carries seven default headers
 * taken from the config and a body size cap. Plain-http redirects are allowed only for a loopback
 * base. send_and_read turns a transport or body failure into a labelled error and guards 2xx
 * bodies against invalid UTF-8. The remaining helpers judge a finished answer: success or a
 * labelled error text, whether the session expired, and whether an id may stand as one path
 * segment.
 */
#include "wqb/client/brain_http.h"

#include <array>
#include <utility>

#include "base/log.h"
#include "base/utf8.h"
#include "base/white_space.h"
#include "http/url.h"

namespace zyq {

Result<std::shared_ptr<http::Client>> build_brain_http_client(const BrainApiConfig& config) {
  const std::array<std::pair<const char*, const std::string*>, 7> headers{{
      {"Accept", &config.accept},
      {"Accept-Language", &config.accept_language},
      {"Cache-Control", &config.cache_control},
      {"Pragma", &config.pragma},
      {"Origin", &config.origin},
      {"Referer", &config.referer},
      {"User-Agent", &config.user_agent},
  }};
  http::ClientOptions options;
  options.max_body_bytes = kBrainMaxBodyBytes;
  for (const auto& [name, value] : headers) {
    // Every header is checked before the client is created, and the first one holding a control
    // byte is named. A CR or LF in a config value could otherwise split the request's header
    // lines.
    if (http::has_control_byte(*value))
      return make_error(std::string("invalid ") + name + " header in brain api config");
    options.default_headers.push_back({name, *value});
  }
  // A loopback API base (tests, the fake server) may redirect within plain http.
  if (auto origin = http::url_origin(config.base_url); origin.ok())
    options.allow_plain_http_redirects =
        origin->scheme == "http" && http::is_loopback_host(origin->host);
  return http::Client::create(std::move(options));
}

Result<BrainResponse> send_and_read(const http::Client& client, const http::Request& request,
                                    std::string_view label) {
  auto sent = client.send(request);
  // The transport's own text names no header, so it is safe to log; it never reaches
  // the caller's message, only the chain beneath it.
  if (!sent.ok()) {
    logger("zyq_qorvel_lib::wqb::client")->warn("{} failed: {}", label, sent.error().message());
    // The label goes into the outer message and the transport text stays beneath it as context.
    return std::move(sent).error().context("failed to call " + std::string(label));
  }
  http::Response& raw = *sent;
  if (raw.body_error) {
    logger("zyq_qorvel_lib::wqb::client")->warn("{} body failed: {}", label, *raw.body_error);
    return Error(*raw.body_error)
        .context("failed to read " + std::string(label) + " response body");
  }
  // A successful answer is read into records whose texts become ids and keys; a
  // repaired byte would turn into another id, so such an answer is refused whole. A
  // failure answer only feeds error texts, which may carry replacement characters.
  const bool success = raw.status >= 200 && raw.status <= 299;
  // Only 2xx bodies are checked, since their texts become ids and keys. A single invalid byte
  // refuses the whole answer.
  if (success && !is_valid_utf8(raw.body)) {
    logger("zyq_qorvel_lib::wqb::client")
        ->warn("{} answered a body that is not valid UTF-8", label);
    return make_error(std::string(label) + " response body is not valid UTF-8");
  }
  BrainResponse out;
  out.status = raw.status;
  out.headers = std::move(raw.headers);
  // A non-2xx body is repaired so error texts built from it stay valid UTF-8.
  out.body = success ? std::move(raw.body) : to_valid_utf8(raw.body);
  return out;
}

std::string_view http_reason_phrase(std::uint16_t status) {
  // Unlisted codes such as 306, 419 or 599 fall to the default text.
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Content";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

Status ensure_success_status(const BrainResponse& response, std::string_view label) {
  if (response.status >= 200 && response.status <= 299) return ok_status();
  std::string text(label);
  text += " returned error status: ";
  text += std::to_string(response.status);
  text += ' ';
  text += http_reason_phrase(response.status);
  // A body of only white space is left out, so a 404 with an empty body reads "{label} returned
  // error status: 404 Not Found".
  if (!trim_white_space(response.body).empty()) {
    text += ", body: ";
    text += response.body;
  }
  return make_error(std::move(text));
}

bool is_expired_session_answer(const BrainResponse& response) {
  // Every 401 counts as expired. A 403 counts only when its body holds one of the three
  // authentication texts, so other 403 refusals are not re-sent.
  if (response.status == 401) return true;
  if (response.status != 403) return false;
  const std::string_view body = trim_white_space(response.body);
  return body.find("不正确的身份认证信息") != std::string_view::npos ||
         body.find("authentication credentials") != std::string_view::npos ||
         body.find("Authentication credentials") != std::string_view::npos;
}

Status check_path_id(std::string_view id, std::string_view label) {
  // These three values would make a path segment empty or move it up the path.
  if (id.empty() || id == "." || id == "..")
    return make_error("invalid id for " + std::string(label));
  return ok_status();
}

}  // namespace zyq
