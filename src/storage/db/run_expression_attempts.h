#pragma once
// The failed attempts of a run expression (`step_run_expressions.retry_count`): what
// bounds its retries, so no expression is submitted again without end.

#include <cstdint>
#include <string_view>

#include "app_state/app_storage.h"
#include "base/result.h"

namespace zyq {

// Adds one failed attempt; gives the new count (0 when no row has that id).
Result<std::int64_t> add_run_expression_attempt(const AppStorage& storage,
                                                std::string_view expression_id);

// A fresh budget for the run's runnable expressions (pending, submit_retry): what a
// start or restart of the run gives them.
Status reset_run_expression_attempts(const AppStorage& storage, std::string_view run_id);

}  // namespace zyq
