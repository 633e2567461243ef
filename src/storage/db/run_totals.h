#pragma once
// Recounting a step run's totals and cursor from its expressions (the repair step
// shared by the workspace recovery, stops, restarts, listings and the executor's
// failure path). The one recount of the step runs.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "app_state/app_storage.h"
#include "base/result.h"
#include "storage/db/connection.h"

namespace zyq {

// total_scheduled, total_running, total_completed, total_invalid, total_submit_retry,
// cursor and updated_at from the rows; qualified, unqualified and the current-expression
// columns are left as they are. A row that already holds these figures is not written
// (a listing that refreshes a running run commits nothing when nothing changed).
Status recount_run_totals(const AppStorage& storage, std::string_view run_id);
// On the caller's connection (inside its transaction), with the given updated_at.
Status recount_run_totals(DbConnection& db, std::string_view run_id, const std::string& now);

Result<std::int64_t> count_run_expressions_by_status(DbConnection& db, std::string_view run_id,
                                                     std::initializer_list<std::string_view> statuses);
Result<std::int64_t> max_dispatched_sequence_no(DbConnection& db, std::string_view run_id);

}  // namespace zyq
