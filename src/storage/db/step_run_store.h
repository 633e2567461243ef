#pragma once
// The step-run store: the rows of `step_runs` and
// `step_run_expressions`, the two status vocabularies, the run record and its JSON
// summary, the in-memory counter cache of an executing run, and every store operation
// of the step runs. Every operation takes its connection from the pooled workspace
// connections (`open_active_workspace_db`, no key derivation per call) and gives it back
// before returning; the `DbConnection&` overloads run on a connection (and inside a
// transaction) that the caller holds.
//
// Rules the executor relies on:
// - A missing run row reads as "stopped" (`load_step_run_status`, `run_is_halted`).
// - Expression and run writes of the executor are conditional: they name the status the
//   writer last saw, and a row that has moved on (stopped by the user, paused, deleted) is
//   left alone; the operation then answers false and the counter cache is not touched.
// - The recount (`recount_run_totals`, storage/db/run_totals.h) and the active-status rule
//   (`is_active_run_status`, `count_active_step_runs`, storage/db/active_runs.h) exist once.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_state/app_storage.h"
#include "base/clock.h"
#include "base/result.h"
#include "storage/db/active_runs.h"
#include "storage/db/connection.h"
#include "storage/db/run_totals.h"

namespace zyq {

class EventHub;

// ---------------------------------------------------------------------------------------
// Status vocabularies (stored as plain texts).

// `step_runs.status`: the StepRunStatus texts.
namespace step_run_status {
inline constexpr std::string_view kQueued = "queued";
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kStopping = "stopping";  // counted as active; never written
inline constexpr std::string_view kStopped = "stopped";
inline constexpr std::string_view kCompleted = "completed";
inline constexpr std::string_view kWaitingBiometric = "waiting_biometric";
}  // namespace step_run_status

// `step_run_expressions.status`.
namespace run_expression_status {
inline constexpr std::string_view kPending = "pending";
inline constexpr std::string_view kDispatching =
    "dispatching";  // cache and current_expression_status only
inline constexpr std::string_view kSubmitted = "submitted";  // in the sets; never written
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kSubmitRetry = "submit_retry";
inline constexpr std::string_view kCompleted = "completed";
inline constexpr std::string_view kInvalid = "invalid";
inline constexpr std::string_view kSubmitFailed = "submit_failed";
inline constexpr std::string_view kStopped = "stopped";
}  // namespace run_expression_status

// The run ends its executor: "stopped" or "waiting_biometric" (is_active_run_status, in
// active_runs.h, is the active set).
bool is_halted_run_status(std::string_view status);

// The expression sets, compared exactly.
bool in_running_group(std::string_view status);  // dispatching, submitted, running, submit_retry
bool in_failed_group(std::string_view status);   // invalid, submit_failed

// SQL lists of the sets, "('a', 'b', ...)", for statements built from fixed texts.
extern const std::string_view kOpenExpressionStatusesSql;
extern const std::string_view kConsumedExpressionStatusesSql;
extern const std::string_view kResumableExpressionStatusesSql;

// ---------------------------------------------------------------------------------------
// Stage texts written by the store's callers.

inline constexpr const char* kUserStopStageText =
    "任务已停止。想接着跑时，点击任务卡片上的“继续运行”即可。";
inline constexpr const char* kResumedStageText = "任务已继续运行，准备接着跑未完成的表达式";
// A run written but not started (read-back or executor start failed after the commit).
inline constexpr const char* kStartFailedStageText = "任务启动失败，已自动停止，可点击继续运行重试";

// ---------------------------------------------------------------------------------------
// Records.

// One `step_runs` row, the 30 columns in schema order. Integer columns are read as
// signed 64-bit values and a negative value is taken as 0.
struct StepRunRecord {
  std::string id;
  std::string step_name;
  std::string strategy_id;
  std::string dataset_id;
  std::string region;
  std::int32_t delay = 0;
  std::string universe;
  std::string instrument_type;
  std::string neutralization;
  std::string scope_hash;
  std::string consumption_scope_hash;
  std::uint64_t n_jobs = 0;
  std::uint64_t max_run = 0;
  std::string status;
  std::optional<std::string> current_stage;
  std::uint64_t total_generated = 0;
  std::uint64_t total_scheduled = 0;
  std::uint64_t total_running = 0;
  std::uint64_t total_completed = 0;
  std::uint64_t total_invalid = 0;
  std::uint64_t total_submit_retry = 0;
  std::uint64_t total_qualified = 0;
  std::uint64_t total_unqualified = 0;
  std::uint64_t cursor = 0;
  std::optional<std::string> current_expression;
  std::optional<std::string> current_expression_status;
  std::optional<std::string> current_expression_updated_at;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> finished_at;
};

// The 30 column names in schema order, comma-separated (for SELECT and INSERT texts).
extern const std::string_view kStepRunColumnsSql;

// The row reader shared by the loads and the list (columns in kStepRunColumnsSql order).
// A value of the wrong type is an error.
Result<StepRunRecord> map_step_run_row(const DbStatement& row);

// One `step_run_expressions` row as the executor selects it for work.
struct StepRunExpressionRecord {
  std::string id;
  std::string run_id;
  std::string scope_hash;
  std::string expression;
  std::string expression_hash;
  std::int32_t decay = 5;
  std::uint64_t sequence_no = 0;
  std::string status;
  std::optional<std::string> simulation_id;
  std::optional<std::string> alpha_id;
};

// The run's expression row id: run id, ":" and the sequence number with zeros in front
// to at least six digits ("…:000042", "…:1234567").
std::string step_run_expression_id(std::string_view run_id, std::uint64_t sequence_no);

// The front end's view of one run (keys in this order: runId, scopeKey, stepName,
// strategyId, datasetId, region, delay, universe, instrumentType, neutralization, maxRun,
// decay, status, currentStage, totalGenerated, totalScheduled, totalRunning, totalCompleted,
// totalInvalid, totalSubmitRetry, totalQualified, totalUnqualified, cursor, createdAt,
// updatedAt, finishedAt, currentExpression, currentExpressionStatus,
// currentExpressionUpdatedAt). consumption_scope_hash and n_jobs are left out.
struct StepRunSummary {
  StepRunRecord run;
  // The decay its expressions were simulated with (a run's expressions share the one of
  // their pool; the run row holds none); null for a run without expressions and where
  // the list does not read it.
  std::optional<std::int32_t> decay;
};

StepRunSummary summarize_step_run(const StepRunRecord& run);
nlohmann::ordered_json step_run_summary_json(const StepRunSummary& summary);
// Compact JSON of one summary.
std::string serialize_step_run_summary(const StepRunRecord& run);
// "[", the summaries separated by ",", "]"; "[]" for an empty list.
std::string serialize_step_run_list(std::span<const StepRunSummary> summaries);

// ---------------------------------------------------------------------------------------
// The counter cache of one executing run, shared by its run task and expression tasks.

struct RunCounters {
  std::optional<std::string> current_expression;
  std::optional<std::string> current_expression_status;
  std::optional<std::string> current_expression_updated_at;
  std::uint64_t scheduled = 0;
  std::uint64_t running = 0;
  std::uint64_t completed = 0;
  std::uint64_t invalid = 0;
  std::uint64_t submit_retry = 0;
  std::uint64_t qualified = 0;
  std::uint64_t unqualified = 0;
  std::uint64_t cursor = 0;
  bool dirty = false;
};

inline constexpr const char* kRunCounterCachePoisoned = "run counter cache poisoned";

// Behind one blocking mutex, taken only inside synchronous operations. A body that
// throws while holding it poisons the cache: every later access fails with
// kRunCounterCachePoisoned.
class RunCounterCache {
 public:
  RunCounterCache() = default;
  explicit RunCounterCache(RunCounters initial) : counters_(std::move(initial)) {}
  RunCounterCache(const RunCounterCache&) = delete;
  RunCounterCache& operator=(const RunCounterCache&) = delete;

  // The cache of a run as its row holds it (dirty false).
  static std::shared_ptr<RunCounterCache> from_record(const StepRunRecord& run);

  // Runs body(counters&) under the mutex; kRunCounterCachePoisoned when poisoned.
  template <class Body>
  Status update(Body&& body) {
    std::lock_guard lock(mu_);
    if (poisoned_) return make_error(kRunCounterCachePoisoned);
    try {
      body(counters_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
    return ok_status();
  }

  // A copy of the counters; kRunCounterCachePoisoned when poisoned.
  Result<RunCounters> snapshot() const;

  bool poisoned() const;
  void poison_for_test();

 private:
  mutable std::mutex mu_;
  bool poisoned_ = false;
  RunCounters counters_;
};

// The current-expression fields: expression text, new status and time.
void set_current_expression(RunCounters& counters, std::string_view expression,
                            std::string_view status, std::string time);
// moves one expression from `previous_status` to
// `new_status` in the counters (never below 0), raises the cursor to sequence_no, marks
// dirty. Equal statuses change nothing at all.
void adjust_run_counters(RunCounters& counters, std::uint64_t sequence_no,
                         std::string_view previous_status, std::string_view new_status);

// ---------------------------------------------------------------------------------------
// Reads.

// One run by id; none when no row has that id.
Result<std::optional<StepRunRecord>> load_step_run(const AppStorage& storage,
                                                   std::string_view run_id);
Result<std::optional<StepRunRecord>> load_step_run(DbConnection& db, std::string_view run_id);

// Every run, newest first by the time of created_at (parsed, not compared as text; equal
// times by id descending).
Result<std::vector<StepRunRecord>> list_step_runs(const AppStorage& storage);
// The active ones of those (queued, running, stopping), in the same order.
Result<std::vector<StepRunRecord>> list_active_step_runs(const AppStorage& storage);

// The run's status; "stopped" when no row has that id (a deleted run, or another
// workspace active, ends its executor like a stop).
Result<std::string> load_step_run_status(const AppStorage& storage, std::string_view run_id);
// true when the run's executor must end: status stopped or waiting_biometric, or no row.
Result<bool> run_is_halted(const AppStorage& storage, std::string_view run_id);

// recounts the runs in running or stopping, then
// the runs whose step_name equals step_name byte for byte, newest first.
Result<std::vector<StepRunSummary>> list_step_runs_for_step(const AppStorage& storage,
                                                            std::string_view step_name);

// The executor's batch: up to `limit` runnable (pending, submit_retry) expressions of
// the run in ascending sequence_no.
Result<std::vector<StepRunExpressionRecord>> select_runnable_expressions(const AppStorage& storage,
                                                                         std::string_view run_id,
                                                                         std::uint64_t limit);

// ---------------------------------------------------------------------------------------
// Run writes.

// "UPDATE step_runs SET status, current_stage, updated_at, finished_at = COALESCE(now when
// finish, finished_at) WHERE id". A missing row changes nothing and is no error.
Status update_step_run_status(DbConnection& db, std::string_view run_id, std::string_view status,
                              std::string_view stage, bool finish, const std::string& now);

// The same, only while the run's status is one of `from_statuses`: true when the row was
// written, false when it had moved on (or is missing). The executor's queued->running and
// running->completed go through here, so they never overwrite a stop.
Result<bool> update_step_run_status_from(const AppStorage& storage, std::string_view run_id,
                                         std::initializer_list<std::string_view> from_statuses,
                                         std::string_view status, std::string_view stage,
                                         bool finish, const Clock& clock = default_clock());
Result<bool> update_step_run_status_from(DbConnection& db, std::string_view run_id,
                                         std::initializer_list<std::string_view> from_statuses,
                                         std::string_view status, std::string_view stage,
                                         bool finish, const std::string& now);

// "UPDATE step_runs SET current_stage, updated_at WHERE id".
Status update_step_run_stage(const AppStorage& storage, std::string_view run_id,
                             std::string_view stage, const Clock& clock = default_clock());
// The same, only while the run is active (queued, running, stopping): a late progress line
// never replaces the stop or pause text. true when written.
Result<bool> update_active_step_run_stage(const AppStorage& storage, std::string_view run_id,
                                          std::string_view stage,
                                          const Clock& clock = default_clock());

// Writes the cache to the run's row when it is dirty (clears dirty on success; a clean
// cache touches nothing, not even updated_at), with its pending progress line. Holds the
// cache mutex for the write.
Status save_run_progress(const AppStorage& storage, std::string_view run_id, RunCounterCache& cache,
                         const Clock& clock = default_clock());

// ---------------------------------------------------------------------------------------
// Expression writes.

struct RunExpressionUpdate {
  std::string expression_id;
  std::string expression;
  std::uint64_t sequence_no = 0;
  std::string previous_status;  // the status the writer last gave the expression
  std::string new_status;
  std::optional<std::string> simulation_id;   // absent keeps the stored id
  std::optional<std::string> alpha_id;        // absent keeps the stored id
  std::optional<std::string> failure_reason;  // absent writes NULL
  std::optional<std::string> last_error;      // absent writes NULL
  bool persist = true;
};

// Conditional: with persist the row is written
// only while its stored status matches `previous_status` (for "dispatching", which is
// never stored, the row's pending, submit_retry or dispatching). Then, also without
// persist, the cache gets the current expression and the counter move. Answers true when
// applied; false when the row had moved on (stopped, paused, deleted): nothing written,
// cache untouched. A failed row write leaves the cache untouched and is returned.
Result<bool> update_run_expression(const AppStorage& storage, RunCounterCache& cache,
                                   const RunExpressionUpdate& update,
                                   const Clock& clock = default_clock());

// What changes at one moment of an executing run, written in one immediate transaction
// (one commit instead of one per statement).
struct RunProgressWrite {
  // Further rows of the moment (the library row of a finished simulation), written first;
  // their failure rolls the whole moment back.
  std::function<Status(DbConnection&, const std::string& now)> rows;
  // Added to the counters together with `rows`.
  std::uint64_t qualified = 0;
  std::uint64_t unqualified = 0;
  // The expression's conditional write, as update_run_expression.
  const RunExpressionUpdate* expression = nullptr;
  // The progress line, written only while the run is active; with stage_only_if_applied
  // only when the expression write applied too. None writes the cache's pending line.
  std::optional<std::string_view> stage;
  bool stage_only_if_applied = false;
  // Called under the cache mutex once the cache holds the committed counters.
  std::function<void(const RunCounters&)> committed;
};

// Writes `write` and the counters (when they changed) under the cache mutex; the cache
// takes the new counters only once the transaction committed, so a failed write leaves
// cache and rows as they were. true unless the expression write found its row moved on
// (then nothing of it is applied; the rest of the moment is still written).
Result<bool> write_run_progress(const AppStorage& storage, std::string_view run_id,
                                RunCounterCache& cache, const RunProgressWrite& write,
                                const Clock& clock = default_clock());

// Every open expression of the run (pending, dispatching, submitted, running,
// submit_retry) becomes "stopped". The cache is not touched; follow with a recount.
Status stop_run_expressions(const AppStorage& storage, std::string_view run_id,
                            const Clock& clock = default_clock());
Status stop_run_expressions(DbConnection& db, std::string_view run_id, const std::string& now);

// ---------------------------------------------------------------------------------------
// Whole-run operations.

// The user's stop (and the exit's): in one immediate transaction the open expressions
// become "stopped", the totals are recounted and the run becomes "stopped" with `stage`
// and finished_at now. The caller ends the run's live executor first.
Status stop_step_run(const AppStorage& storage, std::string_view run_id, std::string_view stage,
                     const Clock& clock = default_clock());

// A run that holds a place without an executor (written but not readable, or its start
// failed): stopped like a user stop but with kStartFailedStageText (or `stage`), so its
// expressions are restartable. Callers usually report the original failure instead.
Status stop_unstarted_run(const AppStorage& storage, std::string_view run_id,
                          std::string_view stage = kStartFailedStageText,
                          const Clock& clock = default_clock());

// Deletes the run's expressions, then the run, in one immediate transaction; all or
// nothing. A missing id succeeds.
Status delete_step_run(const AppStorage& storage, std::string_view run_id);

// ---------------------------------------------------------------------------------------
// Events (payload null; a failure to emit is ignored).

// "step1:runs-updated" ... for a step name "step1".."step3"; empty for any other.
std::string runs_updated_event_for_step(std::string_view step_name);
void emit_run_event(EventHub& events, std::string_view name);
// "task-concurrency-updated".
void emit_task_concurrency_updated(EventHub& events);

}  // namespace zyq
