#pragma once
// The error of a refused simulation submission: what failed, BRAIN's own detail and
// the header values the step runs use to decide how long to wait.

#include <cstdint>
#include <optional>
#include <string>

namespace zyq {

struct BrainApiError {
  std::optional<double> retry_after_seconds;
  std::string message;
  std::optional<std::string> detail;
  std::optional<std::string> request_id;
  std::optional<std::int32_t> rate_limit_limit;
  std::optional<std::int32_t> rate_limit_remaining;
  std::optional<std::int32_t> rate_limit_reset;
  std::optional<std::uint16_t> status;
};

// message, then " (status: S, detail: D)", " (status: S)", " (detail: D)" or nothing.
std::string brain_api_error_text(const BrainApiError& error);

}  // namespace zyq
