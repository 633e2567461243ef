/*
 * Sends HTTP requests through libcurl easy handles taken from a small per-client pool. A curl
 * share object carries the DNS cache, TLS sessions and, optionally, cookies across concurrent
 * calls. send validates and builds the header list, then configures a handle. curl then drives
 * on_header and on_body through a per-call Capture that collects headers, enforces the body cap
 * and feeds an optional streaming sink. Afterwards, curl's result code, the status and whether the
 * header block was complete decide among three outcomes: an error, a Response carrying body_error,
 * or a full Response.
 */
#include "http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "http/url.h"

namespace zyq::http {

namespace {

std::once_flag g_curl_init;

void ensure_curl_global() {
  // call_once runs curl_global_init exactly once, even when clients are created from several
  // threads at the same time.
  std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Per-call state shared by both callbacks; it lives on send's stack and is only touched during
// curl_easy_perform.
struct Capture {
  Response* response = nullptr;
  const Request* request = nullptr;
  CURL* handle = nullptr;
  bool in_final_headers = false;
  // Set by the blank line that ends a header block and cleared by every new status line. It
  // therefore ends true only when the last block is complete, and send uses it to tell a body
  // failure apart from a failure before any answer.
  bool headers_done = false;
  std::uint64_t max_body_bytes = 0;
  std::uint64_t body_bytes = 0;  // decoded bytes taken so far
  // Lets send replace curl's generic write error with the body-cap message.
  bool over_cap = false;
};

std::string over_cap_text(std::uint64_t cap) {
  return "the answer is larger than the limit of " + std::to_string(cap) + " bytes";
}

// curl calls this once per header line, including each status line and the blank terminator;
// returning len tells curl the whole line was consumed. Example: "Content-Type:  text/html \r\n"
// is stored as name "Content-Type" and value "text/html". A line without a colon is skipped.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* cap = static_cast<Capture*>(user);
  const std::size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new status line (after a 1xx or a redirect) starts a fresh header set.
    cap->response->headers.clear();
    cap->in_final_headers = true;
    cap->headers_done = false;
    return len;
  }
  if (line.empty()) {
    cap->headers_done = true;
    return len;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  cap->response->headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* cap = static_cast<Capture*>(user);
  // curl hands over decoded bytes, so a compressed bomb is stopped at the cap too.
  cap->body_bytes += size * n;
  if (cap->body_bytes > cap->max_body_bytes) {
    cap->over_cap = true;
    return 0;
  }
  if (cap->request->body_sink) {
    // A streaming sink judges the response by its status before the transfer ends.
    long code = 0;
    // on_header never records the status, so it is read from curl here, before each piece reaches
    // the sink.
    curl_easy_getinfo(cap->handle, CURLINFO_RESPONSE_CODE, &code);
    cap->response->status = static_cast<std::uint16_t>(code);
    // Returning less than given makes curl abort with a write error.
    return cap->request->body_sink(*cap->response, std::string_view(data, size * n)) ? size * n : 0;
  }
  cap->response->body.append(data, size * n);
  return size * n;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// An address that cannot be parsed counts as not loopback, so proxies stay in use for it.
bool is_loopback_url(const std::string& url) {
  auto origin = url_origin(url);
  return origin.ok() && is_loopback_host(origin->host);
}

}  // namespace

// Holds the share handle, one mutex per curl_lock_data kind (indexed by that kind), and the pool
// of idle easy handles.
struct Client::Impl {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex idle_mu;
  std::vector<CURL*> idle;  // reused handles keep their live connections

  // The access mode curl passes (shared or exclusive) is ignored, so every access to shared data
  // is exclusive.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[data].unlock();
  }

  // curl_easy_reset clears every option left by the previous call, including pointers to its
  // Capture, header list and error buffer. The pool lock is released before curl_easy_init is
  // called.
  CURL* take() {
    {
      std::lock_guard lk(idle_mu);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        curl_easy_reset(h);
        return h;
      }
    }
    return curl_easy_init();
  }
  void give_back(CURL* h) {
    std::lock_guard lk(idle_mu);
    // At most 8 idle handles are kept; any handle returned beyond that is cleaned up at once.
    if (idle.size() < 8) {
      idle.push_back(h);
    } else {
      curl_easy_cleanup(h);
    }
  }
};

Client::Client(ClientOptions options)
    : options_(std::move(options)), impl_(std::make_unique<Impl>()) {}

Client::~Client() {
  for (CURL* h : impl_->idle) curl_easy_cleanup(h);
  // The share is cleaned up last, after the idle handles that were attached to it.
  if (impl_->share) curl_share_cleanup(impl_->share);
}

// Header validation happens before anything is allocated. If curl_share_init fails, the half-built
// client is destroyed; its destructor skips the null share.
Result<std::shared_ptr<Client>> Client::create(ClientOptions options) {
  ensure_curl_global();
  for (const auto& h : options.default_headers) {
    if (has_control_byte(h.value) || has_control_byte(h.name) || h.name.empty())
      return make_error("invalid " + h.name + " header");
  }
  std::shared_ptr<Client> client(new Client(std::move(options)));
  CURLSH* share = curl_share_init();
  if (!share) return make_error("failed to create http cookie store");
  client->impl_->share = share;
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  // The lock callbacks receive the Impl pointer. Impl sits behind a unique_ptr, so its address
  // stays fixed for the client's lifetime.
  curl_share_setopt(share, CURLSHOPT_USERDATA, client->impl_.get());
  // Cookies are shared only when the jar is enabled; the DNS cache and TLS sessions are always
  // shared.
  if (client->options_.cookie_jar) curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return client;
}

Result<Response> Client::send(const Request& request) const {
  // Header values with line breaks would forge header lines: refuse before sending.
  for (const auto& h : request.headers) {
    if (has_control_byte(h.value) || has_control_byte(h.name) || h.name.empty())
      return make_error("invalid " + h.name + " header value");
  }

  // Request headers replace defaults of the same name; an empty value is sent as
  // "Name;" (curl's form for an empty header), never dropped.
  std::unique_ptr<curl_slist, SlistDeleter> list;
  // curl_slist_append returns the list head, or null on failure. On success the old head is
  // released rather than freed, because it is now part of the new list. On null the list is left
  // as it was.
  const auto add = [&](const Header& h) {
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next) {
      list.release();
      list.reset(next);
    }
  };
  // Defaults go first, and only those whose name (compared case-insensitively) the request does
  // not set. All request headers then follow in their own order.
  for (const auto& d : options_.default_headers) {
    if (!find_header(request.headers, d.name)) add(d);
  }
  for (const auto& h : request.headers) add(h);
  // No 100-continue round trip: "Expect:" removes curl's own header.
  {
    curl_slist* next = curl_slist_append(list.get(), "Expect:");
    if (next) {
      list.release();
      list.reset(next);
    }
  }

  // Giver puts the handle back into the pool on every return path below.
  CURL* h = impl_->take();
  if (!h) return make_error("failed to create http request");
  struct Giver {
    Impl* impl;
    CURL* h;
    ~Giver() { impl->give_back(h); }
  } giver{impl_.get(), h};

  Response response;
  Capture cap{&response, &request, h};
  // A zero in the call's limits means the client's cap. Example: 0 with a client cap of 8 MiB
  // gives 8 MiB, while 64 MiB overrides the client's value in either direction.
  cap.max_body_bytes =
      request.limits.max_body_bytes > 0 ? request.limits.max_body_bytes : options_.max_body_bytes;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_SHARE, impl_->share);
  // An empty file name turns on curl's cookie engine without reading any file.
  if (options_.cookie_jar) curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                   options_.allow_plain_http_redirects ? "http,https" : "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // An empty string offers every content coding curl supports, and curl decodes the body before
  // on_body sees it.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(options_.connect_timeout).count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options_.low_speed_limit_bytes);
  // Taking the minimum means a call can only tighten the stall guard. Example: a call's 30 s
  // against the client's 120 s gives 30 s, while a call's 300 s still gives 120 s.
  const std::chrono::seconds stall_time =
      request.limits.stall_time.count() > 0
          ? std::min(request.limits.stall_time, options_.low_speed_time)
          : options_.low_speed_time;
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall_time.count()));
  // A request's own limit wins over the client's.
  const std::chrono::milliseconds total_timeout = request.limits.total_timeout.count() > 0
                                                      ? request.limits.total_timeout
                                                      : options_.total_timeout;
  // When both values are zero no time limit is set; the earlier reset ensures no old limit lingers
  // on a reused handle.
  if (total_timeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout.count()));
  // An announced length over the cap is refused before any of the body is read.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap.max_body_bytes));
  // NOSIGNAL stops curl from using signals for its timeouts, which matters when several threads
  // send requests at once.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Loopback requests bypass any proxy configured in the environment.
  if (is_loopback_url(request.url)) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &cap);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &cap);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);

  // GET and HEAD never send a body. Other methods go out under their own name, and POST, PUT,
  // PATCH or any method with a non-empty body sends request.body. curl reads that body in place,
  // and the request outlives the perform call. Example: DELETE with an empty body sends no body,
  // while DELETE with a body sends it.
  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST")
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH" ||
        !request.body.empty()) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  // The status is 0 when no answer arrived at all.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  if (effective) response.url = effective;
  if (rc != CURLE_OK) {
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    // A partial body is discarded when the cap was hit, whether it was caught by on_body or by
    // curl's announced-length check.
    if (cap.over_cap || rc == CURLE_FILESIZE_EXCEEDED) {
      text = over_cap_text(cap.max_body_bytes);
      response.body.clear();
    }
    // Example: a 200 answer whose connection drops mid-body yields a Response with status 200 and
    // body_error set, not an error.
    if (status > 0 && cap.headers_done) {
      response.status = static_cast<std::uint16_t>(status);
      response.body_error = text;
      return response;
    }
    return make_error(text);
  }
  response.status = static_cast<std::uint16_t>(status);
  return response;
}

}  // namespace zyq::http
