#pragma once
// The runs of the active workspace that are still queued, running or stopping:
// what the recovery after a restart and the stop on exit work through.

#include <string>
#include <string_view>
#include <vector>

#include "app_state/app_storage.h"
#include "base/result.h"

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

// Every run newest first (by created_at), keeping the active ones in that order.
Result<std::vector<ActiveRunRow>> list_active_runs(const AppStorage& storage);

}  // namespace zyq
