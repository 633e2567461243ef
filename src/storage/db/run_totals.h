#pragma once
// Recounting a step run's totals and cursor from its expressions (the repair step
// shared by the workspace recovery, stops, restarts and listings).

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "app_state/app_storage.h"
#include "base/result.h"
#include "storage/db/connection.h"

namespace zyq {

Status recount_run_totals(const AppStorage& storage, std::string_view run_id);

Result<std::int64_t> count_run_expressions_by_status(DbConnection& db, std::string_view run_id,
                                                     std::initializer_list<std::string_view> statuses);
Result<std::int64_t> max_dispatched_sequence_no(DbConnection& db, std::string_view run_id);

}  // namespace zyq
