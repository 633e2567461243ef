#pragma once
// One expression handed to BRAIN as a simulation: POST /simulations, the shared view of
// BRAIN's simulation quota, the waits of a simulation limit, the bounded retries of a
// submission that did not reach BRAIN, and the run's pause when BRAIN demands face
// re-authentication.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app_service/stage_runner/run_context.h"
#include "app_state/simulation_rate_limit.h"
#include "base/result.h"
#include "wqb/client/brain_api_error.h"
#include "wqb/client/simulation.h"

namespace zyq::stage_runner {

// The log target of the simulation calls, submission and polling alike.
inline constexpr const char* kSimulationLogTarget = "zyq_qorvel_lib::wqb::client::simulation";

inline constexpr const char* kRunPausedForFaceReauth =
    "Brain 登录已过期，当前账号需要重新完成人脸认证，任务已暂停，认证完成后可继续运行";

// Failed attempts an expression may spend per start of its run (submissions that did not
// reach BRAIN, failed flows); the last one makes it "submit_failed".
inline constexpr std::int64_t kMaxExpressionAttempts = 5;
// Simulation-limit refusals one dispatch waits out before it gives up as a failed flow.
inline constexpr int kMaxLimitWaits = 720;
inline constexpr std::chrono::seconds kSubmitBackoffBase{5};
inline constexpr std::chrono::seconds kSubmitBackoffMax{60};

struct Dispatched {
  std::string simulation_id;
};
struct NotDispatched {};
using DispatchOutcome = std::variant<Dispatched, NotDispatched>;

// The request of one expression: defaults with the run's scope and the expression's decay.
SimulationRequest simulation_request_for(const StepRunRecord& run,
                                         const StepRunExpressionRecord& expression);

// The simulation id of a Location value: its last segment; none when empty or when it
// holds anything but ASCII letters, digits, "-", "_", "." and "~" (it goes into a path).
std::optional<std::string> simulation_id_from_location(std::string_view location);
bool is_simulation_id(std::string_view id);

Result<DispatchOutcome> dispatch_expression(ExpressionTaskContext& ctx,
                                            const SimulationRequest& request);

// Merges the present values into the shared state and emits
// "simulation-rate-limit-updated"; nothing when none is present.
void emit_simulation_rate_limit(App& app, const SimulationRateLimitHeaders& headers);
nlohmann::ordered_json write_simulation_rate_limit(const SimulationRateLimitState& state);

// Stops the run's open expressions, recounts, sets "waiting_biometric" with `message`,
// emits both run events and, when a face check is pending, "brain:biometric-required".
Status pause_for_biometric(ExpressionTaskContext& ctx, std::string_view message);

bool is_face_reauthentication_error(const Error& error);
bool is_face_reauthentication_text(std::string_view text);

// The wait before attempt `attempt` (1-based) of a submission that did not reach BRAIN.
std::chrono::milliseconds submit_backoff(std::int64_t attempt);

// The stored failure reason of a refusal: the client's one-line summary of BRAIN's
// detail (empty without one).
std::string refusal_reason(const BrainApiError& refusal);

}  // namespace zyq::stage_runner
