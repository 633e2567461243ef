#pragma once
// URL pieces: path segments, form-encoded queries, reference resolution, loopback test.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace zyq::http {

// One path segment: RFC 3986 unreserved bytes stay, every other byte becomes %XX
// (upper-case hex), so an id can neither add segments nor start a query or fragment.
std::string percent_encode_path_segment(std::string_view segment);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a space becomes
// "+", every other byte %XX. Pairs are joined with "&"; no leading "?".
std::string form_urlencode(const QueryPairs& pairs);

// `url` followed by "?" and the encoded pairs (nothing appended when there are none).
std::string with_query(std::string url, const QueryPairs& pairs);

// Resolves `reference` against `base` (RFC 3986); gives the serialised absolute URL.
Result<std::string> resolve_url(std::string_view base, std::string_view reference);

struct UrlOrigin {
  std::string scheme;  // lower case
  std::string host;    // as parsed, lower case
  std::string port;    // empty when default
};
Result<UrlOrigin> url_origin(std::string_view url);

// True for 127.0.0.0/8, ::1 and "localhost".
bool is_loopback_host(std::string_view host);

// An absolute https address with a host, or plain http to a loopback host (tests).
bool is_https_or_loopback_url(std::string_view url);

}  // namespace zyq::http
