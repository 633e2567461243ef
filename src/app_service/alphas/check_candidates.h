#pragma once
// What the qualified-alpha check reads from and writes to `alphas`: the targets of its
// two modes, the Sharpe lookup of the override rule, and the batch writer of results.

#include <optional>
#include <string>
#include <vector>

#include "app_service/alphas/bound_workspace.h"
#include "app_service/alphas/local_alpha_query.h"
#include "base/clock.h"
#include "base/result.h"

namespace zyq::alphas {

struct SelfCorrelationResult {
  std::string alpha_id;
  std::optional<double> self_correlation;
  bool submission_override = false;
  std::optional<std::string> submission_override_reason;
};

// Every alpha the query's filter matches, in the query's order (no paging).
Result<std::vector<std::string>> select_check_candidates_full(const BoundWorkspace& ws,
                                                              const LocalAlphaListQuery& query);
// The qualified alphas of the query's other filters that are unchecked, below the
// limit or overridden; newest first.
Result<std::vector<std::string>> select_check_candidates_fast(const BoundWorkspace& ws,
                                                              const LocalAlphaListQuery& query);

// In-sample Sharpe, else the main Sharpe; none without a row or a value.
Result<std::optional<double>> load_alpha_sharpe(const BoundWorkspace& ws,
                                                const std::string& alpha_id);

// All rows in one transaction with one common last_synced_at, or none.
Status save_self_correlation_result(const BoundWorkspace& ws,
                                    const std::vector<SelfCorrelationResult>& results,
                                    const Clock& clock);

}  // namespace zyq::alphas
