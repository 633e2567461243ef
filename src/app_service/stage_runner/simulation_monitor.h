#pragma once
// The life of one expression once the executor picked it: dispatch, polls every 5 s,
// one resubmission of a simulation that stalls for 300 s, warnings and errors recorded
// as failures, and the alpha of a finished simulation loaded, labelled and stored. A
// simulation id stored by an earlier attempt is followed first: nothing is simulated
// again while BRAIN still knows it.

#include <chrono>
#include <optional>
#include <string>

#include "app_service/stage_runner/run_context.h"
#include "base/result.h"
#include "wqb/client/alpha.h"

namespace zyq::stage_runner {

inline constexpr std::chrono::seconds kPollInterval{5};
inline constexpr std::chrono::seconds kStallThreshold{300};
inline constexpr std::chrono::seconds kStageRepeatInterval{30};
inline constexpr double kProgressTolerance = 2.220446049250313e-16;
// A failed poll is tried again on the same simulation id this many times in all.
inline constexpr int kPollAttempts = 3;
// How long a finished simulation may go without naming a loadable alpha.
inline constexpr std::chrono::seconds kAlphaWaitLimit{600};
// How long one simulation may take from its submission.
inline constexpr std::chrono::hours kSimulationTimeLimit{4};
inline constexpr int kAlphaDetailAttempts = 12;

struct SimulationPollState {
  std::string state;  // "progress", "warning", "error", "completed", or "not_found" (404)
  double progress = 1.0;
  std::optional<std::string> status;
  std::optional<std::string> alpha;
  std::optional<std::string> message;
};

// One GET /simulations/{id} (the id checked first), with the client's expiry rule.
Result<SimulationPollState> poll_simulation(const BrainClient& client,
                                            const std::string& simulation_id);

// The state of one poll body (2xx).
Result<SimulationPollState> read_simulation_poll_body(const std::string& simulation_id,
                                                      const std::string& body);

Result<AlphaItemDto> load_alpha_detail_for_run(const RunTaskShared& run,
                                               const std::string& alpha_id);

Status monitor_simulation(ExpressionTaskContext& ctx);

}  // namespace zyq::stage_runner
