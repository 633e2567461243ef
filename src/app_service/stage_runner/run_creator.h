#pragma once
// Turning a stored expression pool into a new step run, and the admission of runs under
// the concurrency bound. A start and a restart count the active runs and make their run
// active under one lock, and count again inside their immediate transaction, so runs
// admitted at the same moment never pass the bound together.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app_state/app_storage.h"
#include "base/clock.h"
#include "base/result.h"
#include "storage/db/connection.h"
#include "storage/db/expression_pool_store.h"
#include "storage/db/step_run_store.h"
#include "wqb/client/brain_client.h"

namespace zyq::stage_runner {

inline constexpr const char* kLimitReachedForStart =
    "现在同时运行的任务已经有 {} 个了，请等其中一个跑完后再添加";
inline constexpr const char* kStepRunCreatedButNotLoaded = "step run created but failed to load";

struct StepRunCreateRequest {
  std::string run_id_prefix;  // "step1-run", "step2-run", "step3-run"
  std::string step_name;      // "step1", "step2", "step3"
  std::string strategy_id;
  std::string dataset_id;
  std::string region;
  std::string universe;
  std::string instrument_type;
  std::string neutralization;
  std::int32_t delay = 0;
  std::string scope_hash;              // the pool rows' scope_hash
  std::string consumption_scope_hash;  // expression_hash of consumption_scope_key(...)
  std::string initial_status = std::string(step_run_status::kQueued);
  std::optional<std::string> initial_stage = std::string("dispatching");
  std::uint64_t n_jobs = 1;
  std::uint64_t max_run = 0;
  std::uint64_t total_generated = 0;  // the pool's size
  bool pool_reused = false;
  std::uint64_t concurrency_limit = 3;
};

struct CreatedStepRun {
  std::string mode;  // "resumed" when the pool was reused, else "fresh"
  StepRunRecord run;
  bool pool_reused = false;
};

// The limit refusal with the bound in place of "{}".
std::string limit_reached_message(std::string_view text, std::uint64_t limit);

// The step's refusal when nothing new is left to run (step2, step3, any other).
std::string no_new_expressions_message(std::string_view step_name);

// 8 when an entry equals "CONSULTANT" ignoring ASCII case (whole entry), else 3.
std::uint64_t concurrency_bound(const std::vector<std::string>& permissions);
// The bound of the client's authorised session (re-login when due); the session's error
// unchanged.
Result<std::uint64_t> max_concurrent_runs(const BrainClient& client);

// The lock under which runs are admitted (counted and made active).
std::unique_lock<std::mutex> lock_run_admission();

// Expression hashes held by runs of the consumption scope (pending .. submit_retry, stopped).
Result<std::unordered_set<std::string>> consumed_expression_hashes(
    DbConnection& db, std::string_view consumption_scope_hash);

// Expression hashes of library alphas with the settings; an absent value switches its
// condition off. The tag condition is the escaped data-set id followed by "_" and
// anything (LIKE ... ESCAPE '\'), so "ds_1" never matches a tag of "dsX1_..." and
// "ds" never one of "ds2_...".
struct AlphaExclusion {
  std::optional<std::string> instrument_type;
  std::optional<std::string> region;
  std::optional<std::string> universe;
  std::optional<std::int32_t> delay;
  std::optional<std::string> neutralization;
  std::optional<std::string> dataset_id;
};
Result<std::unordered_set<std::string>> existing_alpha_expression_hashes(
    DbConnection& db, const AlphaExclusion& exclusion);

using ShuffleSeed = unsigned __int128;

// SipHash-1-3 (zero keys) over the seed (16 bytes little-endian), the entry's hash text
// and 0xFF, and its sequence number (8 bytes little-endian).
std::uint64_t shuffle_sort_key(ShuffleSeed seed, const PoolExpression& entry);

// The usable entries (hash in neither set), in ascending shuffle key for the seed (stable),
// cut after max_run.
std::vector<PoolExpression> select_run_expressions(const std::vector<PoolExpression>& pool,
                                                   const std::unordered_set<std::string>& consumed,
                                                   const std::unordered_set<std::string>& existing,
                                                   std::uint64_t max_run, ShuffleSeed seed);

// Checks the bound, draws the expressions and writes the run with them in one immediate
// transaction, then reads the run back. A run that was written but cannot be read back is
// set "stopped" (it would otherwise hold a place without an executor). Starts nothing.
Result<CreatedStepRun> create_step_run(const AppStorage& storage,
                                       const StepRunCreateRequest& request,
                                       const Clock& clock = default_clock());

// The restart's transaction, under the admission lock: refuses a missing, active or
// completed run and a full bound (`limit_text` with the bound), sets the run's stopped,
// submit_retry and submit_failed expressions back to pending, the run to "queued" (stage
// kResumedStageText, no finished_at) and recounts it. false: nothing to continue, nothing
// changed.
Result<bool> resume_step_run(const AppStorage& storage, std::string_view run_id,
                             std::uint64_t limit, std::string_view limit_text,
                             const Clock& clock = default_clock());

inline constexpr const char* kRunNotFound = "任务不存在";
inline constexpr const char* kRunActiveCannotRestart = "运行中的任务不能重复启动，请先停止任务";
inline constexpr const char* kCompletedRunCannotRestart = "已完成任务不支持继续执行";

// The restart's status check: kRunActiveCannotRestart, kCompletedRunCannotRestart or ok.
Status check_restartable(const StepRunRecord& run);

}  // namespace zyq::stage_runner
