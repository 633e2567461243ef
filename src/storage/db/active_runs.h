#pragma once
// The active-status rule of the step runs, in one place: a run is active while it is
// "queued", "running" or "stopping". It decides the concurrency limit, the recovery after
// a restart and the stop on exit.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app_state/app_storage.h"
#include "base/result.h"
#include "storage/db/connection.h"

namespace zyq {

struct ActiveRunRow {
  std::string id;
  std::string step_name;
  std::string dataset_id;
  std::string neutralization;
  std::string status;
};

// "queued", "running" or "stopping", compared exactly.
bool is_active_run_status(std::string_view status);

// The same set as an SQL list: "('queued', 'running', 'stopping')".
extern const std::string_view kActiveRunStatusesSql;

// "SELECT COUNT(1) FROM step_runs WHERE status IN
// ('queued', 'running', 'stopping')" (a negative count reads as 0). The connection form
// counts inside the caller's transaction.
Result<std::uint64_t> count_active_step_runs(const AppStorage& storage);
Result<std::uint64_t> count_active_step_runs(DbConnection& db);

// Every run newest first (by the time of created_at), keeping the active ones in that order.
Result<std::vector<ActiveRunRow>> list_active_runs(const AppStorage& storage);

}  // namespace zyq
