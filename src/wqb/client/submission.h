#pragma once
// Submitting one alpha and waiting for BRAIN's verdict, and the two command bodies.

#include <string>
#include <variant>

#include "app_state/app_state.h"
#include "json/value.h"
#include "wqb/client/brain_client.h"
#include "wqb/dto/alpha_submission.h"
#include "wqb/dto/alpha_tables.h"

namespace zyq {

inline constexpr int kSubmitPollTimeoutSeconds = 900;
inline constexpr int kSubmitPollIntervalSeconds = 5;

using SubmitOutcome = std::variant<AlphaSubmitOutcome, AlphaSubmitError>;
using SubmitPollOutcome = std::variant<AlphaSubmitPollResult, AlphaSubmitError>;

// POST /alphas/{id}/submit: only 201 is accepted.
SubmitOutcome submit_alpha(const BrainClient& client, const std::string& alpha_id);

// GET /alphas/{id}/submit until the verdict: a blank 200 waits 5 s on the manager's clock
// (900 s in all); 403 with a readable body is "alpha submit failed"; any other readable
// answer below 400 succeeds (submitted when 200); a readable 4xx/5xx is an error, never a
// normal "not submitted" outcome.
SubmitPollOutcome poll_alpha_submit_result(const BrainClient& client, const std::string& alpha_id);

SelfCorrelationResult map_self_correlation(AlphaSelfCorrelationResponseDto table);

// The command answers: the success record as compact JSON text, or the error object.
struct SubmitCommandAnswer {
  std::string success_json;              // set on success
  std::optional<json::JsonValue> error;  // set on failure
};
SubmitCommandAnswer brain_submit_alpha(const AppState& state, const std::string& alpha_id);
SubmitCommandAnswer brain_get_alpha_submit_result(const AppState& state,
                                                  const std::string& alpha_id);

}  // namespace zyq
