/*
 * Writes the POST /simulations body and request and reads what a refusal carries:
 * write_simulation_request serialises the settings by hand, parse_retry_after and parse_int_header
 * read headers only when their text is visible ASCII or tab, and simulation_refusal gathers
 * status, detail and those header values into a BrainApiError from which
 * simulation_limit_wait_seconds derives a bounded wait. merge_simulation_rate_limit folds the
 * rate-limit headers into a SimulationRateLimitState.
 */
#include "wqb/client/simulation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/white_space.h"
#include "json/writer.h"
#include "wqb/client/decimal_text.h"

namespace zyq {

// test_period is set here, so the default body carries "testPeriod".
SimulationSettings default_simulation_settings() {
  SimulationSettings s;
  s.instrument_type = "EQUITY";
  s.region = "USA";
  s.universe = "TOP3000";
  s.delay = 1;
  s.decay = 5;
  s.neutralization = "SUBINDUSTRY";
  s.truncation = 0.08;
  s.pasteurization = "ON";
  s.unit_handling = "VERIFY";
  s.nan_handling = "ON";
  s.language = "FASTEXPR";
  s.visualization = false;
  s.test_period = "P1Y";
  return s;
}

std::string write_simulation_request(const SimulationRequest& request) {
  const SimulationSettings& s = request.settings;
  // Keys are written in a fixed order with no spaces; every string goes through write_string.
  std::string out = "{\"type\":";
  json::write_string(out, request.type);
  out += ",\"settings\":{\"instrumentType\":";
  json::write_string(out, s.instrument_type);
  out += ",\"region\":";
  json::write_string(out, s.region);
  out += ",\"universe\":";
  json::write_string(out, s.universe);
  out += ",\"delay\":";
  json::write_int(out, s.delay);
  out += ",\"decay\":";
  json::write_int(out, s.decay);
  out += ",\"neutralization\":";
  json::write_string(out, s.neutralization);
  out += ",\"truncation\":";
  json::write_double(out, s.truncation);
  out += ",\"pasteurization\":";
  json::write_string(out, s.pasteurization);
  out += ",\"unitHandling\":";
  json::write_string(out, s.unit_handling);
  out += ",\"nanHandling\":";
  json::write_string(out, s.nan_handling);
  out += ",\"language\":";
  json::write_string(out, s.language);
  out += ",\"visualization\":";
  json::write_bool(out, s.visualization);
  if (s.test_period) {
    out += ",\"testPeriod\":";
    json::write_string(out, *s.test_period);
  }
  out += "},\"regular\":";
  json::write_string(out, request.regular);
  out += "}";
  return out;
}

// The session is not read; the body is written once, here.
http::Request build_simulation_request(const BrainSession&, const std::string& target,
                                       const SimulationRequest& request) {
  return http::Request{
      "POST", target, {{"Content-Type", "application/json"}}, write_simulation_request(request)};
}

namespace {

// A header with characters outside visible ASCII and tab counts as absent for every reader below.
std::optional<std::string_view> readable_header(const http::Headers& headers,
                                                std::string_view name) {
  auto value = http::find_header(headers, name);
  if (!value || !http::is_visible_ascii_or_tab(*value)) return std::nullopt;
  return value;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// For example "2.5" gives 2.5; an HTTP date, "-1", "inf" and "nan" give none.
std::optional<double> parse_retry_after(const http::Headers& headers) {
  auto value = readable_header(headers, "retry-after");
  if (!value) return std::nullopt;
  const auto seconds = parse_decimal_float(*value);
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return std::nullopt;
  return seconds;
}

std::optional<std::int32_t> parse_int_header(const http::Headers& headers, std::string_view name) {
  auto value = readable_header(headers, name);
  if (!value || value->empty()) return std::nullopt;
  std::string_view v = *value;
  bool negative = false;
  // One sign only: "+-1" fails at the digit test.
  if (v.front() == '+' || v.front() == '-') {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  if (v.empty()) return std::nullopt;
  std::int64_t magnitude = 0;
  for (char c : v) {
    if (!is_digit(c)) return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    // Stopping just past 2^31 keeps the sum from overflowing and still lets "-2147483648" through;
    // "2147483648" without a sign is refused below.
    if (magnitude > 2147483648LL) return std::nullopt;
  }
  const std::int64_t signed_value = negative ? -magnitude : magnitude;
  if (signed_value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(signed_value);
}

SimulationRateLimitHeaders read_simulation_rate_limit_headers(const http::Headers& headers) {
  return {parse_int_header(headers, "x-ratelimit-limit"),
          parse_int_header(headers, "x-ratelimit-remaining"),
          parse_int_header(headers, "x-ratelimit-reset")};
}

bool merge_simulation_rate_limit(SimulationRateLimitState& state,
                                 const SimulationRateLimitHeaders& headers,
                                 std::optional<std::string> updated_at) {
  // No header at all leaves the state, updated_at included, untouched.
  if (!headers.any()) return false;
  // Negative values become 0; this is applied to limit as well as remaining and reset.
  const auto non_negative = [](std::int32_t v) {
    return static_cast<std::uint32_t>(v < 0 ? 0 : v);
  };
  if (headers.limit) state.limit = non_negative(*headers.limit);
  if (headers.remaining) state.remaining = non_negative(*headers.remaining);
  if (headers.reset) state.reset_seconds = non_negative(*headers.reset);
  // updated_at is replaced even when the given value is none.
  state.updated_at = std::move(updated_at);
  return true;
}

BrainApiError simulation_refusal(const BrainResponse& response) {
  BrainApiError error;
  error.message = "POST /simulations returned error status";
  error.status = response.status;
  error.retry_after_seconds = parse_retry_after(response.headers);
  const auto limits = read_simulation_rate_limit_headers(response.headers);
  error.rate_limit_limit = limits.limit;
  error.rate_limit_remaining = limits.remaining;
  error.rate_limit_reset = limits.reset;
  if (auto id = readable_header(response.headers, "x-request-id"))
    error.request_id = std::string(*id);
  // Parsed without exceptions: an invalid body gives a discarded value, which is not an object.
  const auto parsed = nlohmann::json::parse(response.body, nullptr, false);
  // A "detail" that is not a string falls through to the whole body; a blank body leaves detail
  // unset.
  if (parsed.is_object() && parsed.contains("detail") && parsed["detail"].is_string()) {
    error.detail = parsed["detail"].get<std::string>();
  } else if (!trim_white_space(response.body).empty()) {
    error.detail = response.body;
  }
  return error;
}

// For example Retry-After 2.1 gives 3; Retry-After 0 or absent with reset 40 gives 40; reset 5000
// gives 1800; neither gives 5.
std::int64_t simulation_limit_wait_seconds(const BrainApiError& refusal) {
  std::int64_t wait = 0;
  // Retry-After is kept only when finite and not negative; huge values meet the cap.
  if (refusal.retry_after_seconds) {
    const double up = std::ceil(*refusal.retry_after_seconds);
    // Comparing as a double before the cast keeps a huge Retry-After such as 1e12 from overflowing
    // the integer.
    wait = up >= static_cast<double>(kSimulationLimitMaxWaitSeconds)
               ? kSimulationLimitMaxWaitSeconds
               : static_cast<std::int64_t>(up);
  }
  if (wait <= 0 && refusal.rate_limit_reset && *refusal.rate_limit_reset > 0)
    wait = *refusal.rate_limit_reset;
  if (wait <= 0) wait = kSimulationLimitDefaultWaitSeconds;
  // The final cap is what bounds the reset branch.
  return std::min(wait, kSimulationLimitMaxWaitSeconds);
}

}  // namespace zyq
