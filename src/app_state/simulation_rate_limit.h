#pragma once
// BRAIN's simulation rate limit as last seen (absent until a response names it).

#include <cstdint>
#include <optional>
#include <string>

namespace zyq {

struct SimulationRateLimitState {
  std::optional<std::uint32_t> limit;
  std::optional<std::uint32_t> remaining;
  std::optional<std::uint32_t> reset_seconds;
  std::optional<std::string> updated_at;
};

}  // namespace zyq
