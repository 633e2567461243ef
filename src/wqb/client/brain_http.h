#pragma once
// The BRAIN HTTP client core: a client that presents itself like the platform's web
// client, one request sent and read whole, status judging and request labels.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app_state/brain_api_config.h"
#include "base/result.h"
#include "http/client.h"

namespace zyq {

// The largest answer BRAIN sends is a list page or a PnL record set, well under this.
inline constexpr std::uint64_t kBrainMaxBodyBytes = 8ull << 20;
// Sign-in calls are bounded as a whole, so a peer that trickles bytes cannot hold the
// sign-in page for ever (the stall guard alone would let it).
inline constexpr std::chrono::seconds kSignInCallTimeout{60};

struct BrainResponse {
  std::uint16_t status = 0;
  http::Headers headers;
  std::string body;  // valid UTF-8: a 2xx body as sent, another one repaired with U+FFFD
};

// A new client with an empty cookie jar and the seven default headers of `config`.
// Fails with "invalid {} header in brain api config" for the first header holding a
// control byte other than TAB. Plain http is allowed only when the API base is loopback.
Result<std::shared_ptr<http::Client>> build_brain_http_client(const BrainApiConfig& config);

// Sends and reads the whole answer; every status is a success here.
// "failed to call {label}" / "failed to read {label} response body" (transport cause beneath);
// "{label} response body is not valid UTF-8" for a 2xx answer that is not.
Result<BrainResponse> send_and_read(const http::Client& client, const http::Request& request,
                                    std::string_view label);

// Nothing for 2xx, else "{label} returned error status: {code} {reason}[, body: {body}]".
Status ensure_success_status(const BrainResponse& response, std::string_view label);

// The registered reason phrase, or "<unknown status code>".
std::string_view http_reason_phrase(std::uint16_t status);

// 401, or 403 whose trimmed body holds one of BRAIN's three authentication texts.
bool is_expired_session_answer(const BrainResponse& response);

// An id that goes into a URL path as one segment: refused when empty, "." or "..".
// The refusal names the label: "invalid id for {label}".
Status check_path_id(std::string_view id, std::string_view label);

}  // namespace zyq
