/*
 * Copies BRAIN's alphas into one workspace database on a registry task. SyncTask::run loads which
 * ids already hold core metrics. With no date bound it plans creation-time windows and pages
 * through each one; otherwise it pages the filtered list directly. Every page goes to sync_page,
 * which fetches details for ids not yet complete and writes them in one transaction. All progress
 * is written into the shared AlphaSyncStatus under its mutex and emitted on each change, and
 * finish sets the final state.
 */
#include "app_service/alphas/alpha_sync.h"

#include <atomic>
#include <memory>

#include "app_service/alphas/alpha_row_upsert.h"
#include "app_service/alphas/job_status.h"
#include "app_state/app_state.h"
#include "base/elapsed_time.h"
#include "base/log.h"
#include "notifications/send_event_notification.h"
#include "storage/db/app_databases.h"
#include "storage/db/timestamp.h"

namespace zyq::alphas {
namespace {

using std::chrono::seconds;

// Phase texts written into the status record. finish later replaces whatever phase the task left
// with kPhaseDone or kPhaseEndedWithError.
constexpr const char* kPhasePreparing = "正在准备同步线上 Alpha";
constexpr const char* kPhaseDone = "线上 Alpha 同步完成";
constexpr const char* kPhaseEndedWithError = "线上 Alpha 同步结束，但存在失败记录";
constexpr const char* kPhaseFirstPageFailed = "线上 Alpha 同步中断：首页列表连续拉取失败";
// The task ends this way when the exit or an account switch stops it.
constexpr const char* kStoppedText = "alpha sync stopped because its workspace was closed";
// Added to the newest alpha's creation time to give the last window's upper bound: newest at T
// gives final_end T + 86400 s.
constexpr std::chrono::seconds kFinalEndMargin{86'400};

auto log() { return logger("zyq_qorvel_lib::app_service::alphas"); }

struct Stopped {};

// Holds one run's inputs, the stop token, and core_, the id map that decides which alphas are
// skipped.
class SyncTask {
public:
  SyncTask(App& app, std::shared_ptr<AppState> state, AlphaSyncRequest request, AlphaSyncSource source,
           std::filesystem::path workspace_db, AlphaSyncOptions options, AlphaSyncCompletionHook hook,
           std::stop_token stop)
      : app_(app), state_(std::move(state)), request_(std::move(request)), source_(std::move(source)),
        workspace_db_(std::move(workspace_db)), options_(std::move(options)), hook_(std::move(hook)),
        stop_(std::move(stop)) {}

  // Any error out of sync becomes the fatal text; finish runs in every case, so is_running is
  // always cleared.
  void run() {
    std::optional<std::string> fatal;
    if (auto st = sync(); !st.ok()) fatal = st.error().message();
    finish(fatal);
  }

  // The task could not be started: end the status that the command already set.
  void run_failed(const std::string& text) { finish(text); }

private:
  // The change and its emission happen under the same lock, so every emitted record matches a
  // state that really existed.
  template <class F>
  void update(F&& change) {
    auto& cell = *state_->alpha_sync_status;
    std::lock_guard lock(cell.mutex);
    change(cell.record);
    emit_alpha_sync_updated(app_.events, cell.record);
  }

  // The total as last recorded, read under the lock; on the direct path it is set by the last
  // successful page.
  std::uint64_t total_count() {
    auto& cell = *state_->alpha_sync_status;
    std::lock_guard lock(cell.mutex);
    return cell.record.total_count;
  }

  // A list page that failed all its attempts: counted, its error kept, the phase told.
  void record_failed_page(const std::string& text, std::string phase) {
    update([&](AlphaSyncStatus& s) {
      s.failed_count += 1;
      s.last_error = text;
      s.phase = std::move(phase);
    });
  }

  // Every stop path returns this same text, which finish then records as the fatal error.
  Status stopped_error() const { return make_error(kStoppedText); }

  // false when the task was asked to stop during the wait.
  bool wait(std::chrono::milliseconds d) { return app_.clock->sleep_for(d, stop_) && !stop_.stop_requested(); }

  // With list_attempts 3 this makes list, wait, list, wait, list and then returns the third result
  // whatever it is. A value of 1 or less makes one attempt, and a stop during a wait ends with the
  // stopped error.
  Result<AlphaListSlice> list_with_retry(const AlphaListRequest& req) {
    for (int attempt = 1;; ++attempt) {
      auto page = source_.list(req);
      if (page.ok() || attempt >= options_.list_attempts) return page;
      if (!wait(options_.retry_interval)) return stopped_error().error();
    }
  }

  Status sync() {
    {
      // The connection lives only inside this block, so it is closed before any listing starts.
      ZYQ_TRY(auto db, open_storage_db(state_->storage, workspace_db_));
      ZYQ_TRY(core_, load_core_metrics_map(db));
    }
    // Windows are used only when both bounds are absent; a single bound is enough for the direct
    // path.
    if (!request_.date_created_gte && !request_.date_created_lte) return sync_windows();
    return sync_direct();
  }

  Status sync_direct() {
    const std::uint64_t page_size = options_.page_size;
    std::uint64_t offset = 0;
    while (true) {
      if (stop_.stop_requested()) return stopped_error();
      // One-based page number for the phase text: page_size 100 and offset 200 give page 3.
      const std::uint64_t page = offset / page_size + 1;
      update([&](AlphaSyncStatus& s) { s.phase = "正在拉取第 " + std::to_string(page) + " 页线上 Alpha 列表"; });
      // Sorted newest first, with the request's own creation bounds.
      AlphaListRequest req{page_size, offset, "-dateCreated", request_.date_created_gte,
                           request_.date_created_lte};
      auto listed = list_with_retry(req);
      if (!listed.ok()) {
        if (stop_.stop_requested()) return stopped_error();
        const std::string text = listed.error().message();
        record_failed_page(text, offset == 0 ? std::string(kPhaseFirstPageFailed)
                                             : "第 " + std::to_string(page) + " 页列表拉取失败，已跳过继续后续分页");
        // A first page that cannot be listed ends the run with an error. Later pages are skipped
        // and their offset is passed over.
        if (offset == 0) return make_error(text);
        offset += page_size;
        // There is no slice here, so the end is judged by the total recorded from the last good
        // page.
        if (offset >= total_count()) return ok_status();
        if (!wait(options_.page_interval)) return stopped_error();
        continue;
      }
      const AlphaListSlice& slice = listed.value();
      update([&](AlphaSyncStatus& s) { s.total_count = slice.count; });
      // An empty page ends the run even if the reported count says more remain.
      if (slice.results.empty()) return ok_status();
      ZYQ_TRY_STATUS(sync_page(slice));
      offset += page_size;
      if (offset >= slice.count) return ok_status();
      if (!wait(options_.page_interval)) return stopped_error();
    }
  }

  // The creation time of the single alpha a bound request gives, else now.
  Instant bound_instant(const AlphaListSlice& slice) {
    if (!slice.results.empty() && slice.results.front().date_created) {
      const std::string& text = *slice.results.front().date_created;
      if (auto t = parse_rfc3339(text)) return *t;
      if (auto t = parse_alpha_datetime(text)) return *t;
    }
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(app_.clock->now());
  }

  // The list request of one window. The first window has no lower bound, so the oldest
  // alpha is listed however BRAIN compares; later ones start one second early so an
  // alpha created exactly on a shared boundary is not lost between two strict bounds.
  AlphaListRequest window_request(Instant start, Instant end, std::uint64_t limit, std::uint64_t offset) const {
    // Windows list oldest first, and the upper bound is always the window's end.
    AlphaListRequest req{limit, offset, "dateCreated", std::nullopt, format_offset_instant(end)};
    if (start != first_start_) req.date_created_after = format_offset_instant(window_query_lower_bound(start));
    return req;
  }

  Status sync_windows() {
    // Two single-item probes, oldest first and newest first, give the span the windows must cover.
    ZYQ_TRY(auto oldest, source_.list({1, 0, "dateCreated", std::nullopt, std::nullopt}));
    ZYQ_TRY(auto newest, source_.list({1, 0, "-dateCreated", std::nullopt, std::nullopt}));
    first_start_ = bound_instant(oldest);
    const Instant final_end = bound_instant(newest) + kFinalEndMargin;

    // Lists with limit 1 only to read BRAIN's count for the window, and checks for a stop before
    // each probe.
    const auto count = [&](Instant s, Instant e) -> Result<std::uint64_t> {
      if (stop_.stop_requested()) return stopped_error().error();
      ZYQ_TRY(auto slice, list_with_retry(window_request(s, e, 1, 0)));
      return slice.count;
    };
    // The total is shown as at least 1 while probing.
    const auto observe = [&](Instant s, Instant e, std::uint64_t total) {
      update([&](AlphaSyncStatus& st) {
        st.phase = "正在探测同步区间 " + format_offset_instant(s) + " ~ " + format_offset_instant(e);
        st.total_count = std::max<std::uint64_t>(total, 1);
      });
    };
    // The planner gets the span, the limits and the two callbacks, and returns windows that carry
    // their own start, end and count.
    ZYQ_TRY(auto windows, plan_sync_windows(first_start_, final_end, options_.windows, count, observe));

    std::uint64_t total = 0;
    // The sum of window counts replaces the probe-time total, and the loops below page against
    // each window's count.
    for (const auto& w : windows) total += w.count;
    update([&](AlphaSyncStatus& s) { s.total_count = total; });

    for (const auto& w : windows) {
      const std::string from = format_offset_instant(w.start), to = format_offset_instant(w.end);
      update([&](AlphaSyncStatus& s) {
        s.phase = "正在同步时间窗口 " + from + " ~ " + to + " (" + std::to_string(w.count) + " 条)";
      });
      const std::uint64_t page_size = options_.page_size;
      std::uint64_t offset = 0;
      while (true) {
        if (stop_.stop_requested()) return stopped_error();
        const std::string page = std::to_string(offset / page_size + 1);
        update([&](AlphaSyncStatus& s) { s.phase = "窗口内分页同步中 " + from + " ~ " + to + " 第 " + page + " 页"; });
        auto listed = list_with_retry(window_request(w.start, w.end, page_size, offset));
        if (!listed.ok()) {
          if (stop_.stop_requested()) return stopped_error();
          record_failed_page(listed.error().message(),
                             "窗口 " + from + " ~ " + to + " 第 " + page + " 页拉取失败，已跳过继续");
          offset += page_size;
          // A failed page inside a window is skipped; the window ends once the offset passes its
          // planned count.
          if (offset >= w.count) break;
          if (!wait(options_.page_interval)) return stopped_error();
          continue;
        }
        const AlphaListSlice& slice = listed.value();
        if (slice.results.empty()) break;
        ZYQ_TRY_STATUS(sync_page(slice));
        offset += page_size;
        // Here the window's end is judged by the count BRAIN gives with this page rather than the
        // planned one.
        if (offset >= slice.count) break;
        if (!wait(options_.page_interval)) return stopped_error();
      }
    }
    return ok_status();
  }

  // The per-alpha step for each listed alpha, then one write of the page's details.
  Status sync_page(const AlphaListSlice& slice) {
    std::vector<AlphaItemDto> batch;
    for (const ListedAlpha& listed : slice.results) {
      const std::string& id = listed.id;
      update([&](AlphaSyncStatus& s) {
        s.scanned_count += 1;
        s.phase = "正在同步 Alpha " + id;
      });
      // Only ids whose row already has core metrics are skipped; a row present without them is
      // fetched again.
      if (auto it = core_.find(id); it != core_.end() && it->second) {
        update([](AlphaSyncStatus& s) { s.skipped_count += 1; });
        continue;
      }
      auto detail = source_.detail(id);
      if (detail.ok()) {
        batch.push_back(std::move(detail).value());
      } else {
        const std::string text = detail.error().message();
        update([&](AlphaSyncStatus& s) {
          s.failed_count += 1;
          s.last_error = text;
        });
      }
      if (!wait(options_.detail_interval)) return stopped_error();
    }
    write_page(batch);
    return ok_status();
  }

  void write_page(const std::vector<AlphaItemDto>& batch) {
    // An empty batch opens no connection.
    if (batch.empty()) return;
    std::vector<const AlphaItemDto*> rows;
    rows.reserve(batch.size());
    for (const auto& a : batch) rows.push_back(&a);
    // Called at once so that ZYQ_TRY can return the open error into `written` instead of out of
    // write_page.
    Status written = [&]() -> Status {
      ZYQ_TRY(auto db, open_storage_db(state_->storage, workspace_db_));
      return upsert_alpha_batch(db, rows, *app_.clock);
    }();
    if (!written.ok()) {
      const std::string text = written.error().message();
      log()->warn("alpha sync page write failed: {}", written.error().full());
      update([&](AlphaSyncStatus& s) {
        // The transaction writes all rows or none, so the whole batch counts as failed.
        s.failed_count += batch.size();
        s.last_error = text;
      });
      return;
    }
    for (const auto& a : batch) {
      update([](AlphaSyncStatus& s) {
        s.synced_count += 1;
        s.last_error.reset();
      });
      // Marking the id means that if the same alpha is listed again later in this run, for
      // instance on the one-second overlap of the next window, it is skipped.
      core_[a.id] = true;
    }
  }

  // succeeded is true only without a fatal text. last_error is overwritten with the fatal text, so
  // per-page errors do not survive a success. The hook and the notification run only on success;
  // both events are emitted in every case.
  void finish(const std::optional<std::string>& fatal) {
    std::optional<AlphaSyncCompletion> completion;
    {
      auto& cell = *state_->alpha_sync_status;
      std::lock_guard lock(cell.mutex);
      AlphaSyncStatus& s = cell.record;
      s.is_running = false;
      s.has_attempted = true;
      s.succeeded = !fatal;
      s.finished_at = db_timestamp_now(*app_.clock);
      s.last_error = fatal;
      s.phase = fatal ? kPhaseEndedWithError : kPhaseDone;
      if (s.succeeded) {
        completion = AlphaSyncCompletion{s.scope_label, elapsed_between(s.started_at, s.finished_at),
                                         s.scanned_count, s.synced_count, s.skipped_count, s.failed_count};
      }
      if (completion && hook_) hook_(*completion);
      if (completion) {
        notifications::send_event_notification(
            *state_, notifications::AlphaSyncCompleted{completion->scope_label, completion->elapsed,
                                                       completion->scanned, completion->synced,
                                                       completion->skipped, completion->failed});
      }
      emit_alpha_sync_updated(app_.events, s);
      (void)app_.events.emit(kAlphasChanged);
    }
    if (fatal) log()->info("alpha sync ended with an error: {}", *fatal);
  }

  App& app_;
  std::shared_ptr<AppState> state_;
  AlphaSyncRequest request_;
  AlphaSyncSource source_;
  std::filesystem::path workspace_db_;
  AlphaSyncOptions options_;
  AlphaSyncCompletionHook hook_;
  std::stop_token stop_;
  // Alpha id mapped to whether its row holds core metrics. It is loaded in sync and set to true by
  // write_page.
  std::unordered_map<std::string, bool> core_;
  // The probe-derived start of the first window; window_request compares against it to leave the
  // first window without a lower bound.
  Instant first_start_{};
};

// Incremented atomically for each start, giving each run a distinct task key.
std::atomic<std::uint64_t> g_sync_serial{0};

}  // namespace

// A row counts as complete when any of the listed metric columns is present and a long and a short
// count exist in either the in-sample or the main column. For example, sharpe set, is_long_count
// null, long_count 5 and short_count 3 maps to true.
Result<std::unordered_map<std::string, bool>> load_core_metrics_map(DbConnection& db) {
  ZYQ_TRY(auto stmt, db.prepare(
                         "SELECT alpha_id, CASE WHEN (sharpe IS NOT NULL OR fitness IS NOT NULL OR "
                         "returns IS NOT NULL OR turnover IS NOT NULL OR is_sharpe IS NOT NULL OR "
                         "os_sharpe IS NOT NULL) AND COALESCE(is_long_count, long_count) IS NOT NULL "
                         "AND COALESCE(is_short_count, short_count) IS NOT NULL THEN 1 ELSE 0 END "
                         "AS has_core_metrics FROM alphas"));
  std::unordered_map<std::string, bool> map;
  while (true) {
    ZYQ_TRY(bool row, stmt.step());
    if (!row) break;
    map[stmt.text(0)] = stmt.int64(1) != 0;
  }
  return map;
}

Result<std::filesystem::path> active_workspace_path(const AppStorage& storage) {
  // The slot is read under its lock. An unusable lock and an empty slot give different errors.
  ActiveWorkspaceSlot::Lock lock(*storage.active_workspace);
  if (!lock.usable()) return workspace_lock_error();
  if (!lock.value()) return make_error(kWorkspaceNotInitialized);
  return lock.value()->db_path;
}

nlohmann::ordered_json alpha_sync_status_answer(App& app) {
  return write_alpha_sync_status(snapshot(*app.state->alpha_sync_status));
}

// The check of is_running and the reset of every counter happen under one lock, so two starts
// cannot both see a stopped run.
nlohmann::ordered_json start_alpha_sync(App& app, const AlphaSyncRequest& request, AlphaSyncSource source,
                                        const std::filesystem::path& workspace_db,
                                        const AlphaSyncOptions& options, AlphaSyncCompletionHook on_success) {
  std::shared_ptr<AppState> state = app.state;
  auto& cell = *state->alpha_sync_status;
  {
    std::lock_guard lock(cell.mutex);
    AlphaSyncStatus& s = cell.record;
    if (s.is_running) return write_alpha_sync_status(s);
    s.phase = kPhasePreparing;
    s.scope_label = alpha_sync_scope_label(request);
    s.last_error.reset();
    s.started_at = db_timestamp_now(*app.clock);
    s.finished_at.reset();
    s.total_count = s.scanned_count = s.synced_count = s.skipped_count = s.failed_count = 0;
    s.is_running = true;
    s.has_attempted = false;
    s.succeeded = false;
    emit_alpha_sync_updated(app.events, s);
  }
  // A fresh key per run: the "one at a time" rule is isRunning's, and the registry
  // entry of a finished run may outlive its status by a moment.
  const std::string key = "alpha-sync-" + std::to_string(++g_sync_serial);
  // The task gets its own copies of the request, path and options, while source and the hook are
  // moved in.
  auto body = [&app, state, request, source = std::move(source), workspace_db, options,
               on_success = std::move(on_success)](std::stop_token stop) mutable {
    SyncTask(app, state, request, std::move(source), workspace_db, options, std::move(on_success), stop).run();
  };
  // If the registry refuses the task, the status already marked running is ended with the refusal
  // text; source and hook are not needed for that.
  if (auto started = app.tasks.start(key, std::move(body)); !started.ok()) {
    SyncTask(app, state, request, {}, workspace_db, options, {}, {}).run_failed(started.error().message());
  }
  // A fresh snapshot taken after the start, so it may already show the task's first updates.
  return write_alpha_sync_status(snapshot(cell));
}

}  // namespace zyq::alphas
