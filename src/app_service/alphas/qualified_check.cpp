/*
 * Runs the background check of which qualified local alphas may be submitted, reporting progress
 * through the shared qualified-check status cell. start_qualified_alpha_check claims the cell
 * under its mutex, then starts a task whose CheckTask selects targets and syncs BRAIN's submitted
 * ACTIVE OS alphas into the local database with a profit-and-loss series for each. It then
 * computes each target's self-correlation against them, saving verdicts in batches. When BRAIN
 * lists no submitted alpha, every target is marked submittable without computing. run and
 * run_failed both end in finish, which clears is_running, records the outcome and, on success,
 * sends a completion notification.
 */
#include "app_service/alphas/qualified_check.h"

#include <atomic>
#include <memory>
#include <unordered_map>

#include "app_service/alphas/alpha_row_upsert.h"
#include "app_service/alphas/alpha_sync_scope.h"
#include "app_service/alphas/bound_workspace.h"
#include "app_service/alphas/check_candidates.h"
#include "app_service/alphas/job_status.h"
#include "app_service/alphas/self_correlation.h"
#include "app_state/app_state.h"
#include "base/elapsed_time.h"
#include "base/log.h"
#include "base/white_space.h"
#include "http/headers.h"
#include "notifications/send_event_notification.h"
#include "storage/db/timestamp.h"
#include "wqb/client/alpha.h"

namespace zyq::alphas {
namespace {

// Phase and reason texts shown in the status record and saved with results.
constexpr const char* kPhaseSyncing = "正在同步已提交 Alpha 并准备 pnl 缓存";
constexpr const char* kPhaseNoSubmitted = "当前账号还没有已提交 Alpha，跳过自相关计算";
constexpr const char* kPhaseDone = "达标 Alpha 可提交检查完成，结果已更新";
constexpr const char* kPhaseFailed = "达标 Alpha 可提交检查结束，但存在失败记录";
constexpr const char* kReasonSharpe = "高相关但 Sharpe 比相关池最高者高出 10%，允许提交";
constexpr const char* kReasonNoSubmitted = "当前账号没有已提交 Alpha，直接纳入可提交";
constexpr const char* kStoppedText =
    "qualified alpha check stopped because its workspace was closed";

auto log() { return logger("zyq_qorvel_lib::app_service::alphas"); }

// Per-alpha flags from load_flags; an alpha absent from its map is treated as having none of them.
struct LocalSubmissionFlags {
  bool has_submission_state = false;
  bool is_active = false;
  bool has_pnl_cache = false;
};

class CheckTask {
 public:
  // ctx_ is built from ws_, client_, gate_ and stop_, which are declared above it and so
  // initialised first; moving ctx_ earlier in the member list would hand it members not yet
  // constructed.
  CheckTask(App& app, std::shared_ptr<AppState> state, QualifiedAlphaCheckRequest request,
            QualifiedAlphaCheckMode mode, BrainClient client, BoundWorkspace ws,
            QualifiedCheckOptions options, std::stop_token stop)
      : app_(app),
        state_(std::move(state)),
        request_(std::move(request)),
        mode_(mode),
        client_(std::move(client)),
        ws_(std::move(ws)),
        options_(options),
        stop_(std::move(stop)),
        ctx_{ws_, client_, *app_.clock, gate_, stop_, {}, {}, {}, {}} {}

  // A failed check becomes its error message for finish; no message means success there.
  void run() {
    auto st = check();
    finish(st.ok() ? std::nullopt : std::optional<std::string>(st.error().message()));
  }

  // Used only when the background task could not be started: nothing is checked and the status is
  // closed with that text.
  void run_failed(const std::string& text) { finish(text); }

 private:
  // The change and the emitted event both happen under the cell's mutex, so listeners see records
  // in the order they were changed.
  template <class F>
  void update(F&& change) {
    auto& cell = *state_->qualified_check_status;
    std::lock_guard lock(cell.mutex);
    change(cell.record);
    emit_qualified_check_updated(app_.events, cell.record);
  }

  // True only when the whole sleep ran and no stop arrived, so callers turn false into the stopped
  // error.
  bool wait(std::chrono::milliseconds d) {
    return app_.clock->sleep_for(d, stop_) && !stop_.stop_requested();
  }

  // The request's query as the targets are chosen: no paging, "qualified" unless the
  // caller chose a category.
  LocalAlphaListQuery target_query() const {
    LocalAlphaListQuery q = request_.query;
    q.limit.reset();
    q.offset.reset();
    // A blank category filters nothing, like none: it too means "qualified" here.
    if (!q.category || trim_white_space(*q.category).empty()) q.category = "qualified";
    return q;
  }

  // Order: choose targets, sync submitted alphas and their series, then either wave all targets
  // through when none are submitted or compute each one. With no target the run ends as done
  // before BRAIN's list is read.
  Status check() {
    const LocalAlphaListQuery query = target_query();
    ZYQ_TRY(auto targets, mode_ == QualifiedAlphaCheckMode::full
                              ? select_check_candidates_full(ws_, query)
                              : select_check_candidates_fast(ws_, query));
    update([&](QualifiedAlphaCheckStatus& s) {
      s.total_target_count = targets.size();
      s.phase = targets.empty() ? std::string("当前筛选条件下没有可进行") +
                                      qualified_check_mode_label(mode_) + "的达标 Alpha"
                                : kPhaseSyncing;
    });
    if (targets.empty()) return ok_status();

    ZYQ_TRY(bool none_submitted, refresh_submitted());
    if (none_submitted) return mark_all_submittable(query, std::move(targets));
    return check_targets(targets);
  }

  // Only submitted, active alphas are looked up; any other is missing and so takes the
  // path of one whose flags are false.
  Result<std::unordered_map<std::string, LocalSubmissionFlags>> load_flags() {
    // The WHERE keeps only submitted, ACTIVE rows, so the first two flags are 1 on every row
    // returned; has_pnl_cache alone varies, from the LEFT JOIN with the cache table.
    ZYQ_TRY(auto db, ws_.open());
    ZYQ_TRY(
        auto stmt,
        db.prepare(
            "\n            SELECT\n                a.alpha_id,\n"
            "                CASE WHEN COALESCE(a.date_submitted, '') <> '' THEN 1 ELSE 0 END AS "
            "has_submission_state,\n"
            "                CASE WHEN UPPER(COALESCE(a.status, '')) = 'ACTIVE' THEN 1 ELSE 0 END "
            "AS "
            "is_active,\n"
            "                CASE WHEN c.alpha_id IS NOT NULL THEN 1 ELSE 0 END AS has_pnl_cache\n"
            "            FROM alphas a\n"
            "            LEFT JOIN alpha_pnl_series_cache c ON c.alpha_id = a.alpha_id\n"
            "            WHERE COALESCE(a.date_submitted, '') <> ''\n"
            "              AND UPPER(COALESCE(a.status, '')) = 'ACTIVE'\n            "));
    std::unordered_map<std::string, LocalSubmissionFlags> flags;
    while (true) {
      ZYQ_TRY(bool row, stmt.step());
      if (!row) break;
      flags[stmt.text(0)] = {stmt.int64(1) != 0, stmt.int64(2) != 0, stmt.int64(3) != 0};
    }
    return flags;
  }

  // A submitted alpha whose series cannot be fetched is remembered like a failing peer
  // of the second phase (never fetched again this run, left out of every comparison);
  // the check goes on. A database failure or a cached series that does not read ends it.
  // A series had here is kept for the second phase, which would otherwise read it again.
  Status ensure_series(const std::string& alpha_id) {
    ZYQ_TRY(auto got, get_or_fetch_pnl_series(ws_, client_, ctx_.pacing(), alpha_id));
    if (auto* series = std::get_if<PnlSeries>(&got)) {
      ctx_.pnl_series_memo.insert_or_assign(alpha_id, std::move(*series));
      return ok_status();
    }
    PnlSeriesFailure& failed = std::get<PnlSeriesFailure>(got);
    if (failed.cause == PnlSeriesFailure::Cause::unreadable_cache) return std::move(failed.error);
    // A fetch cut short by a stop is not remembered as a failure; the caller's next stop check
    // ends the run.
    if (stop_.stop_requested()) return ok_status();
    const std::string text = failed.error.message();
    log()->warn("[submit:check] pnl of submitted alpha {} unavailable: {}", alpha_id,
                failed.error.full());
    ctx_.pnl_failure_memo[alpha_id] = text;
    update([&](QualifiedAlphaCheckStatus& s) { s.last_error = text; });
    return ok_status();
  }

  // Writes BRAIN's full record of a newly seen submitted alpha into the local alphas table,
  // stamped with the current time.
  Status store_alpha(const AlphaItemDto& alpha) {
    ZYQ_TRY(auto db, ws_.open());
    ZYQ_TRY(auto writer, AlphaRowWriter::prepare(db));
    return writer.write(alpha, db_timestamp_now(*app_.clock));
  }

  // Phase 1. True only when BRAIN's list answered and holds no submitted alpha at all;
  // any failure ends the check instead, so no target is ever waved through on an
  // error.
  Result<bool> refresh_submitted() {
    // Pages through BRAIN's submitted ACTIVE OS alphas, newest first. Known alphas only ensure
    // their series; unknown ones are fetched in detail, stored, given a series and paced by
    // detail_interval. With page_size 100 and a count of 250, offsets 0, 100 and 200 are read and
    // 300 ends the loop.
    ZYQ_TRY(auto flags, load_flags());
    std::uint64_t offset = 0;
    std::uint64_t seen = 0;
    std::uint64_t count = 0;
    while (true) {
      if (stop_.stop_requested()) return make_error(kStoppedText);
      BrainAlphaListQuery page_query;
      page_query.limit = options_.page_size;
      page_query.offset = offset;
      page_query.stage = "OS";
      page_query.order = "-dateSubmitted";
      page_query.status = "ACTIVE";
      page_query.hidden = false;
      ZYQ_TRY(auto page, fetch_alpha_list_page(client_, page_query));
      // A negative count reads as 0, which ends the loop after the first page.
      count = page.count < 0 ? 0 : static_cast<std::uint64_t>(page.count);
      update([&](QualifiedAlphaCheckStatus& s) { s.total_submitted_count = count; });
      // An empty page stops paging even when count promises more.
      if (page.results.empty()) break;
      for (const auto& listed : page.results) {
        if (stop_.stop_requested()) return make_error(kStoppedText);
        const std::string& id = listed.id;
        ++seen;
        update([&](QualifiedAlphaCheckStatus& s) { s.phase = "正在同步已提交 Alpha " + id; });
        auto known = flags.find(id);
        if (known != flags.end() && known->second.has_submission_state && known->second.is_active) {
          const bool cached = known->second.has_pnl_cache;
          ZYQ_TRY_STATUS(ensure_series(id));
          update([&](QualifiedAlphaCheckStatus& s) {
            if (cached) s.cached_submitted_count += 1;
            s.processed_submitted_count += 1;
          });
          continue;
        }
        ZYQ_TRY(auto alpha, get_alpha(client_, id));
        ZYQ_TRY_STATUS(store_alpha(alpha));
        ZYQ_TRY_STATUS(ensure_series(id));
        // Recording the id sends a repeat listing on a later page down the known path, so it is
        // not fetched again.
        flags[id] = {true, true, true};
        update([](QualifiedAlphaCheckStatus& s) { s.processed_submitted_count += 1; });
        if (!wait(options_.detail_interval)) return make_error(kStoppedText);
      }
      offset += options_.page_size;
      if (offset >= count) break;
      if (!wait(options_.page_interval)) return make_error(kStoppedText);
    }
    // Both must hold: a zero count with listed alphas, or a positive count with an empty first
    // page, still leads to the per-target check.
    return count == 0 && seen == 0;
  }

  Status mark_all_submittable(const LocalAlphaListQuery& query, std::vector<std::string> targets) {
    // In fast mode the targets are replaced by the full candidate selection and the total updated
    // to match.
    if (mode_ == QualifiedAlphaCheckMode::fast) {
      ZYQ_TRY(targets, select_check_candidates_full(ws_, query));
      update([&](QualifiedAlphaCheckStatus& s) { s.total_target_count = targets.size(); });
    }
    update([](QualifiedAlphaCheckStatus& s) { s.phase = kPhaseNoSubmitted; });
    std::vector<SelfCorrelationResult> results;
    results.reserve(targets.size());
    for (const auto& id : targets) {
      results.push_back({id, std::nullopt, true, kReasonNoSubmitted});
      update([](QualifiedAlphaCheckStatus& s) {
        s.processed_target_count += 1;
        s.success_target_count += 1;
        s.submittable_target_count += 1;
      });
    }
    // A stop here saves nothing, although the counters already show every target as submittable.
    if (stop_.stop_requested()) return make_error(kStoppedText);
    ZYQ_TRY_STATUS(save_self_correlation_result(ws_, results, *app_.clock));
    (void)app_.events.emit(kAlphasChanged);
    return ok_status();
  }

  // The verdict of one checked target; the second value tells whether it is submittable.
  Result<std::pair<SelfCorrelationResult, bool>> decide(const std::string& id,
                                                        const SubmittabilityOutcome& o) {
    // No value means not submittable but still a success, counted as blocked. Below 0.7 is
    // submittable. At 0.7 or above, the highest Sharpe among peers correlated above 0.7 is found,
    // a peer at exactly 0.7 being left out. A target whose Sharpe reaches kOverrideSharpeMargin
    // times that is let through; without its own Sharpe or any such peer it is blocked.
    if (!o.self_correlation)
      return std::pair{SelfCorrelationResult{id, std::nullopt, false, std::nullopt}, false};
    const double c = *o.self_correlation;
    if (c < kSelfCorrelationLimit)
      return std::pair{SelfCorrelationResult{id, c, false, std::nullopt}, true};
    // A failure reading the target's Sharpe ends the whole check, unlike a failed computation.
    ZYQ_TRY(auto sharpe, load_alpha_sharpe(ws_, id));
    std::optional<double> best;
    for (const auto& peer : o.peer_correlations) {
      if (!(peer.correlation > kSelfCorrelationLimit) || !peer.sharpe) continue;
      if (!best || *peer.sharpe > *best) best = *peer.sharpe;
    }
    if (sharpe && best && *sharpe >= kOverrideSharpeMargin * *best)
      return std::pair{SelfCorrelationResult{id, c, true, kReasonSharpe}, true};
    return std::pair{SelfCorrelationResult{id, c, false, std::nullopt}, false};
  }

  // A failed computation stores an empty result and counts as failed with its message, and the run
  // goes on; a failure in decide or in a save ends it. Results are saved every batch_size targets
  // and once at the end: batch_size 50 over 120 targets saves 50, 50 and 20.
  Status check_targets(const std::vector<std::string>& targets) {
    std::vector<SelfCorrelationResult> pending;
    const std::string n = std::to_string(targets.size());
    for (std::size_t k = 0; k < targets.size(); ++k) {
      if (stop_.stop_requested()) return make_error(kStoppedText);
      const std::string& id = targets[k];
      update([&](QualifiedAlphaCheckStatus& s) {
        s.current_alpha_id = id;
        s.phase = "正在计算达标 Alpha 的本地自相关 (" + std::to_string(k + 1) + "/" + n + ")";
      });
      auto outcome = check_alpha_submittability(ctx_, id);
      // Checked again after the computation, so a target cut short by a stop is neither counted
      // nor saved, and results still pending are dropped.
      if (stop_.stop_requested()) return make_error(kStoppedText);
      std::optional<bool> submittable;
      std::string failure;
      if (outcome.ok()) {
        ZYQ_TRY(auto verdict, decide(id, *outcome));
        pending.push_back(std::move(verdict.first));
        submittable = verdict.second;
      } else {
        failure = outcome.error().message();
        pending.push_back({id, std::nullopt, false, std::nullopt});
      }
      if (pending.size() >= options_.batch_size) {
        ZYQ_TRY_STATUS(save_self_correlation_result(ws_, pending, *app_.clock));
        pending.clear();
      }
      update([&](QualifiedAlphaCheckStatus& s) {
        s.processed_target_count += 1;
        if (submittable) {
          s.success_target_count += 1;
          (*submittable ? s.submittable_target_count : s.blocked_target_count) += 1;
        } else {
          s.failed_target_count += 1;
          s.last_error = failure;
        }
      });
    }
    ZYQ_TRY_STATUS(save_self_correlation_result(ws_, pending, *app_.clock));
    (void)app_.events.emit(kAlphasChanged);
    return ok_status();
  }

  // Runs under the cell's mutex. last_error is set to fatal, so on success it is cleared even if
  // targets failed along the way; the notification goes out only on success.
  void finish(const std::optional<std::string>& fatal) {
    auto& cell = *state_->qualified_check_status;
    std::lock_guard lock(cell.mutex);
    QualifiedAlphaCheckStatus& s = cell.record;
    s.is_running = false;
    s.current_alpha_id.reset();
    s.finished_at = db_timestamp_now(*app_.clock);
    s.phase = fatal ? kPhaseFailed : kPhaseDone;
    s.last_error = fatal;
    log()->info(
        "[submit:check] 达标 Alpha 可提交检查完成: total={}, success={}, failed={}, "
        "submittable={}, blocked={}, "
        "error={}",
        s.total_target_count, s.success_target_count, s.failed_target_count,
        s.submittable_target_count, s.blocked_target_count,
        fatal ? "Some(\"" + *fatal + "\")" : std::string("None"));
    if (!fatal) {
      notifications::send_event_notification(
          *state_, notifications::QualifiedCheckCompleted{
                       s.scope_label, elapsed_between(s.started_at, s.finished_at),
                       s.processed_target_count, s.success_target_count, s.failed_target_count,
                       s.submittable_target_count, s.blocked_target_count});
    }
    emit_qualified_check_updated(app_.events, s);
  }

  App& app_;
  std::shared_ptr<AppState> state_;
  QualifiedAlphaCheckRequest request_;
  QualifiedAlphaCheckMode mode_;
  BrainClient client_;
  BoundWorkspace ws_;
  QualifiedCheckOptions options_;
  std::stop_token stop_;
  PnlRequestGate gate_;  // every profit-and-loss request of the run, both phases
  SelfCorrelationContext ctx_;
};

// Numbers each started run so every task key is distinct; the atomic increment keeps that true
// when starts race.
std::atomic<std::uint64_t> g_check_serial{0};

}  // namespace

// No mode means fast; fast and full match ignoring ASCII case, and any other text is an error.
Result<QualifiedAlphaCheckMode> parse_qualified_check_mode(const std::optional<std::string>& mode) {
  if (!mode) return QualifiedAlphaCheckMode::fast;
  if (http::ascii_iequals(*mode, "fast")) return QualifiedAlphaCheckMode::fast;
  if (http::ascii_iequals(*mode, "full")) return QualifiedAlphaCheckMode::full;
  return make_error("invalid qualified alpha check mode: " + *mode);
}

const char* qualified_check_mode_label(QualifiedAlphaCheckMode mode) {
  return mode == QualifiedAlphaCheckMode::full ? "全部检查" : "快速检查";
}

// The mode label joined with the label of the query's creation-date range.
std::string qualified_check_scope_label(QualifiedAlphaCheckMode mode,
                                        const LocalAlphaListQuery& query) {
  return std::string(qualified_check_mode_label(mode)) + " · " +
         alpha_sync_scope_label({query.date_created_gte, query.date_created_lte});
}

nlohmann::ordered_json qualified_check_status_answer(App& app) {
  return write_qualified_check_status(snapshot(*app.state->qualified_check_status));
}

// The running check and the reset happen under one lock, so a second start while one runs only
// returns the current status. The task gets copies of everything but app. If it cannot be started,
// a CheckTask with an empty stop token runs run_failed at once, so the status does not stay
// running.
nlohmann::ordered_json start_qualified_alpha_check(App& app,
                                                   const QualifiedAlphaCheckRequest& request,
                                                   QualifiedAlphaCheckMode mode, BrainClient client,
                                                   const std::filesystem::path& workspace_db,
                                                   const QualifiedCheckOptions& options) {
  std::shared_ptr<AppState> state = app.state;
  auto& cell = *state->qualified_check_status;
  const std::string scope = qualified_check_scope_label(mode, request.query);
  {
    std::lock_guard lock(cell.mutex);
    QualifiedAlphaCheckStatus& s = cell.record;
    if (s.is_running) return write_qualified_check_status(s);
    s = QualifiedAlphaCheckStatus{};
    s.is_running = true;
    s.phase = std::string("正在准备") + qualified_check_mode_label(mode) + "达标 Alpha 是否可提交";
    s.scope_label = scope;
    s.started_at = db_timestamp_now(*app.clock);
    emit_qualified_check_updated(app.events, s);
  }
  BoundWorkspace ws{state->storage, workspace_db};
  const std::string key = "qualified-check-" + std::to_string(++g_check_serial);
  auto body = [&app, state, request, mode, client, ws, options](std::stop_token stop) {
    CheckTask(app, state, request, mode, client, ws, options, stop).run();
  };
  if (auto started = app.tasks.start(key, std::move(body)); !started.ok()) {
    CheckTask(app, state, request, mode, client, ws, options, {})
        .run_failed(started.error().message());
  }
  return write_qualified_check_status(snapshot(cell));
}

}  // namespace zyq::alphas
