#pragma once
// The request side of BRAIN simulations: the POST /simulations body, its fixed defaults,
// the request builder, and the readers of the rate-limit headers of the answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app_state/simulation_rate_limit.h"
#include "http/client.h"
#include "http/headers.h"
#include "json/record.h"
#include "wqb/client/brain_api_error.h"
#include "wqb/client/brain_http.h"

namespace zyq {

struct BrainSession;

struct SimulationSettings {
  std::string instrument_type;
  std::string region;
  std::string universe;
  std::int32_t delay = 0;
  std::int32_t decay = 0;
  std::string neutralization;
  double truncation = 0;
  std::string pasteurization;
  std::string unit_handling;
  std::string nan_handling;
  std::string language;
  bool visualization = false;
  std::optional<std::string> test_period;  // left out of the body when absent
};

struct SimulationRequest {
  std::string type = "REGULAR";
  SimulationSettings settings;
  std::string regular;  // the expression
};

SimulationSettings default_simulation_settings();

// Compact JSON: "type", "settings" (keys in the table's order), "regular".
std::string write_simulation_request(const SimulationRequest& request);

// POST `target` on the session's client with the JSON body and Content-Type; not sent.
http::Request build_simulation_request(const BrainSession& session, const std::string& target,
                                       const SimulationRequest& request);

// "retry-after" as seconds: a decimal number only (no HTTP date), taken only when finite
// and not negative, so a wait can never become endless or negative.
std::optional<double> parse_retry_after(const http::Headers& headers);

// A signed 32-bit decimal header value ("+12", "-1"), else none.
std::optional<std::int32_t> parse_int_header(const http::Headers& headers, std::string_view name);

struct SimulationRateLimitHeaders {
  std::optional<std::int32_t> limit;      // "x-ratelimit-limit"
  std::optional<std::int32_t> remaining;  // "x-ratelimit-remaining"
  std::optional<std::int32_t> reset;      // "x-ratelimit-reset"
  bool any() const { return limit || remaining || reset; }
};

SimulationRateLimitHeaders read_simulation_rate_limit_headers(const http::Headers& headers);

// Merges the present values into `state` (remaining and reset raised to 0 when negative)
// and stamps `updated_at`. Gives false, changing nothing, when no value is present.
bool merge_simulation_rate_limit(SimulationRateLimitState& state,
                                 const SimulationRateLimitHeaders& headers,
                                 std::optional<std::string> updated_at);

// A non-2xx answer to POST /simulations: status, BRAIN's "detail" (else the whole
// non-blank body), Retry-After, the three rate-limit values and the request id.
BrainApiError simulation_refusal(const BrainResponse& response);

inline constexpr std::int64_t kSimulationLimitMaxWaitSeconds = 1800;
inline constexpr std::int64_t kSimulationLimitDefaultWaitSeconds = 5;

// The wait after a simulation-limit refusal, in whole seconds: the ceiling of Retry-After
// when above 0, else a positive "x-ratelimit-reset", else 5; never above 1800.
std::int64_t simulation_limit_wait_seconds(const BrainApiError& refusal);

}  // namespace zyq
