#pragma once
// The alpha synchronisation: copies the signed-in user's alphas from BRAIN into the
// `alphas` table of the workspace that was active when it started. One runs at a
// time; it reports every step in AppState's AlphaSyncStatus and pushes a copy with
// "alphas:sync-updated", ending with "alphas:changed". It is a task of the registry,
// so an account switch (or the exit) stops it before another workspace opens.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app_service/alphas/alpha_sync_scope.h"
#include "app_service/alphas/alpha_sync_windows.h"
#include "app_state/app_storage.h"
#include "base/result.h"
#include "runtime/app.h"
#include "storage/db/connection.h"
#include "wqb/dto/alpha_item.h"

namespace zyq::alphas {

// One list request of the synchronisation (every other filter stays absent).
struct AlphaListRequest {
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;
  std::string order;
  std::optional<std::string> date_created_after;   // "dateCreated>"
  std::optional<std::string> date_created_before;  // "dateCreated<"
};

struct ListedAlpha {
  std::string id;
  std::optional<std::string> date_created;
};

struct AlphaListSlice {
  std::uint64_t count = 0;  // BRAIN's total for the query (negative read as 0)
  std::vector<ListedAlpha> results;
};

// A detail read: the alpha, or the failure and whether another attempt may help
// (transport errors, 5xx and unreadable answers may; BRAIN refusing the id will not).
struct AlphaDetailAnswer {
  Result<AlphaItemDto> alpha;
  bool retryable = true;
};

// Where the synchronisation reads BRAIN: the list page and the detail call.
struct AlphaSyncSource {
  std::function<Result<AlphaListSlice>(const AlphaListRequest&)> list;
  std::function<AlphaDetailAnswer(const std::string& alpha_id)> detail;
};

struct AlphaSyncOptions {
  SyncWindowLimits windows;
  std::uint64_t page_size = 100;
  std::chrono::milliseconds page_interval{2000};
  std::chrono::milliseconds detail_interval{500};
  std::chrono::milliseconds retry_interval{2000};
  int list_attempts = 3;
  // A failed detail is tried again after 1 s, then 2 s, before it counts as failed.
  int detail_attempts = 3;
  std::chrono::milliseconds detail_retry_interval{1000};
};

// Values of the completion notification (sent only when the synchronisation succeeded).
struct AlphaSyncCompletion {
  std::optional<std::string> scope_label;
  std::optional<std::string> elapsed;
  std::uint64_t scanned = 0;
  std::uint64_t synced = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
};
using AlphaSyncCompletionHook = std::function<void(const AlphaSyncCompletion&)>;

// The command's part: when a synchronisation runs, answers its status unchanged and
// starts nothing; otherwise sets the starting status, emits it, starts the task on
// `app.tasks` writing into `workspace_db` and answers the status. The caller has
// already passed the workspace guard.
nlohmann::ordered_json start_alpha_sync(App& app, const AlphaSyncRequest& request,
                                        AlphaSyncSource source,
                                        const std::filesystem::path& workspace_db,
                                        const AlphaSyncOptions& options = {},
                                        AlphaSyncCompletionHook on_success = {});

// The copy the status command answers.
nlohmann::ordered_json alpha_sync_status_answer(App& app);

// The database path of the active workspace (the one a new task writes into).
Result<std::filesystem::path> active_workspace_path(const AppStorage& storage);

// Alpha ids of the workspace mapped to whether their row holds core metrics.
Result<std::unordered_map<std::string, bool>> load_core_metrics_map(DbConnection& db);

}  // namespace zyq::alphas
