/*
 * Percent-encodes path segments and form queries, and parses or resolves URLs through curl's URL
 * API. The two encoders keep slightly different byte sets: "~" is kept only in path segments and
 * "*" only in forms. Every parse copies its input into a std::string, because curl needs
 * NUL-terminated text. Every curl string is copied and freed before returning.
 */
#include "http/url.h"

#include <curl/curl.h>

#include <memory>

namespace zyq::http {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void append_pct(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

// Example: "a b&c" becomes "a+b%26c".
void append_form(std::string& out, std::string_view s) {
  for (unsigned char c : s) {
    if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      append_pct(out, c);
    }
  }
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

Result<std::string> get_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  CURLUcode rc = curl_url_get(u, part, &out, flags);
  // curl's own message becomes the error text.
  if (rc != CURLUE_OK) return make_error(curl_url_strerror(rc));
  std::string s(out);
  curl_free(out);
  return s;
}

}  // namespace

std::string percent_encode_path_segment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (unsigned char c : segment) {
    if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      append_pct(out, c);
    }
  }
  return out;
}

std::string form_urlencode(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out.push_back('&');
    append_form(out, k);
    out.push_back('=');
    append_form(out, v);
  }
  return out;
}

std::string with_query(std::string url, const QueryPairs& pairs) {
  if (pairs.empty()) return url;
  url.push_back('?');
  url += form_urlencode(pairs);
  return url;
}

Result<std::string> resolve_url(std::string_view base, std::string_view reference) {
  UrlHandle u(curl_url());
  if (!u) return make_error("out of memory");
  const std::string b(base), r(reference);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, b.c_str(), 0);
  if (rc != CURLUE_OK) return make_error(curl_url_strerror(rc));
  // Setting a relative URL on a handle that holds an absolute one resolves it.
  rc = curl_url_set(u.get(), CURLUPART_URL, r.c_str(), 0);
  if (rc != CURLUE_OK) return make_error(curl_url_strerror(rc));
  return get_part(u.get(), CURLUPART_URL);
}

Result<UrlOrigin> url_origin(std::string_view url) {
  UrlHandle u(curl_url());
  if (!u) return make_error("out of memory");
  const std::string s(url);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, s.c_str(), 0);
  if (rc != CURLUE_OK) return make_error(curl_url_strerror(rc));
  UrlOrigin o;
  ZYQ_TRY(o.scheme, get_part(u.get(), CURLUPART_SCHEME));
  ZYQ_TRY(o.host, get_part(u.get(), CURLUPART_HOST));
  o.scheme = lower(o.scheme);
  o.host = lower(o.host);
  // When curl reports no port the field stays empty rather than failing the whole origin.
  auto port = get_part(u.get(), CURLUPART_PORT);
  if (port.ok()) o.port = *port;
  return o;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // 127.0.0.0/8 in dotted form.
  if (host.substr(0, 4) != "127.") return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return false;
  }
  return dots == 3;
}

bool is_https_or_loopback_url(std::string_view url) {
  auto origin = url_origin(url);
  // An address without a host is rejected even when its scheme is https.
  if (!origin.ok() || origin->host.empty()) return false;
  return origin->scheme == "https" || (origin->scheme == "http" && is_loopback_host(origin->host));
}

}  // namespace zyq::http
