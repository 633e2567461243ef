/*
 * Submits one expression's simulation to BRAIN and sorts out the answer. dispatch_expression loops
 * over send_once. A 2xx with a usable id is dispatched. A 2xx without one is final, and so is any
 * refusal that is not a face, limit or transient refusal. A face refusal pauses the whole run for
 * biometric reauthentication. A limit refusal waits the time the platform reports, up to
 * kMaxLimitWaits times. A transient refusal spends an attempt and backs off. Every send also
 * merges the rate-limit headers into the shared app state and emits them. A retry is recorded and
 * announced before its wait, and a halted run, an unapplied record or a cut-short pause ends the
 * loop as not dispatched.
 */
#include "app_service/stage_runner/simulation_dispatch.h"

#include <algorithm>

#include "base/log.h"
#include "runtime/json_text.h"
#include "storage/db/app_databases.h"
#include "storage/db/run_expression_attempts.h"
#include "storage/db/timestamp.h"
#include "storage/db/transaction.h"
#include "wqb/client/alpha.h"
#include "wqb/session/session_manager.h"

namespace zyq::stage_runner {
namespace {

constexpr const char* kLimitWaitStage = "平台回测额度受限，预计 {} 秒后自动继续提交";
constexpr const char* kLimitWaitReason = "平台现在太忙，稍后自动再试";
constexpr const char* kSubmitRetryReason = "平台暂时没有接收这次提交，稍后自动再试";
constexpr const char* kNoSimulationIdReason = "平台没有返回回测编号";
constexpr const char* kNoSimulationIdError = "平台没有返回回测编号，无法继续查询结果";

// Only the detail text is searched, so a refusal without detail is never a limit refusal.
bool is_limit_refusal(const BrainApiError& refusal) {
  const std::string_view detail =
      refusal.detail ? std::string_view(*refusal.detail) : std::string_view{};
  return detail.find("CONCURRENT_SIMULATION_LIMIT_EXCEEDED") != std::string_view::npos ||
         detail.find("SIMULATION_LIMIT_EXCEEDED") != std::string_view::npos;
}

// Did not reach BRAIN, or BRAIN could not take it for now: worth another attempt.
bool is_transient_refusal(const BrainApiError& refusal) {
  // A refusal without an HTTP status counts as transient, as do 5xx, 429 and 408. send_once builds
  // such a refusal when the call itself failed.
  if (!refusal.status) return true;
  return *refusal.status >= 500 || *refusal.status == 429 || *refusal.status == 408;
}

bool is_face_refusal(const BrainApiError& refusal) {
  return is_face_reauthentication_text(refusal.message) ||
         (refusal.detail && is_face_reauthentication_text(*refusal.detail));
}

struct Attempt {
  std::optional<std::string> simulation_id;  // 2xx with a usable Location
  bool answered_2xx = false;
  std::optional<BrainApiError> refusal;
};

// Fills exactly one of the two outcomes: a refusal for a transport failure or a non-2xx status, or
// answered_2xx, possibly without an id.
Attempt send_once(const RunTaskShared& run, const SimulationRequest& request) {
  Attempt attempt;
  const std::string url = brain_url(run.client, "/simulations");
  auto response = send_with_expiry_rule(
      run.client, "POST /simulations",
      [&](const BrainSession& session) { return build_simulation_request(session, url, request); });
  // A transport failure still emits an empty header set, which emit_simulation_rate_limit drops
  // because no header is present.
  if (!response.ok()) {
    BrainApiError refusal;
    refusal.message = "failed to call POST /simulations: " + response.error().full();
    refusal.detail = response.error().full();
    emit_simulation_rate_limit(run.app, {});
    attempt.refusal = std::move(refusal);
    return attempt;
  }
  emit_simulation_rate_limit(run.app, read_simulation_rate_limit_headers(response->headers));
  if (response->status < 200 || response->status > 299) {
    attempt.refusal = simulation_refusal(*response);
    return attempt;
  }
  attempt.answered_2xx = true;
  logger(kSimulationLogTarget)->info("[sim] POST /simulations 成功: status={}", response->status);
  // The id is the last path segment of Location. If the header holds characters other than visible
  // ASCII and tab, or the segment fails is_simulation_id, the id stays empty while answered_2xx
  // stays true.
  if (auto location = http::find_header(response->headers, "location");
      location && http::is_visible_ascii_or_tab(*location))
    attempt.simulation_id = simulation_id_from_location(*location);
  return attempt;
}

// The expression could not be submitted within its attempts: final for this start.
Result<DispatchOutcome> give_up(ExpressionTaskContext& ctx, const BrainApiError& refusal) {
  // When the refusal has no detail, or its summary is empty, a summary of the message is used as
  // the reason.
  std::string reason = refusal_reason(refusal);
  if (reason.empty()) reason = summarize_response_body(refusal.message);
  ZYQ_TRY(bool applied, record_and_announce(
                            ctx, {run_expression_status::kSubmitFailed, std::nullopt, std::nullopt,
                                  std::move(reason), brain_api_error_text(refusal)}));
  (void)applied;
  return DispatchOutcome{NotDispatched{}};
}

}  // namespace

SimulationRequest simulation_request_for(const StepRunRecord& run,
                                         const StepRunExpressionRecord& expression) {
  SimulationRequest request;
  request.settings = default_simulation_settings();
  request.settings.instrument_type = run.instrument_type;
  request.settings.region = run.region;
  request.settings.universe = run.universe;
  request.settings.neutralization = run.neutralization;
  request.settings.delay = run.delay;
  request.settings.decay = expression.decay;
  request.regular = expression.expression;
  return request;
}

// Accepts 1 to 128 characters from letters, digits and "-_.~", and rejects the dot segments "."
// and "..". For example, "Ab-1" passes and "a b" fails.
bool is_simulation_id(std::string_view id) {
  if (id.empty() || id == "." || id == ".." || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
  });
}

// For example, ".../simulations/Xy9" gives "Xy9". A Location ending in "/" leaves an empty segment
// and no id. Without a slash, the whole value is tested.
std::optional<std::string> simulation_id_from_location(std::string_view location) {
  const auto slash = location.rfind('/');
  const std::string_view id =
      slash == std::string_view::npos ? location : location.substr(slash + 1);
  if (!is_simulation_id(id)) return std::nullopt;
  return std::string(id);
}

std::string refusal_reason(const BrainApiError& refusal) {
  return refusal.detail ? summarize_response_body(*refusal.detail) : std::string();
}

// Doubles kSubmitBackoffBase once for each attempt after the first and caps it at
// kSubmitBackoffMax. Attempt 1 or below waits the base, and attempt 3 waits four times the base.
// Doubling stops at the cap, so large attempt numbers cannot overflow.
std::chrono::milliseconds submit_backoff(std::int64_t attempt) {
  auto wait = std::chrono::milliseconds(kSubmitBackoffBase);
  for (std::int64_t i = 1; i < attempt && wait < kSubmitBackoffMax; ++i) wait *= 2;
  return std::min<std::chrono::milliseconds>(wait, kSubmitBackoffMax);
}

Result<DispatchOutcome> dispatch_expression(ExpressionTaskContext& ctx,
                                            const SimulationRequest& request) {
  RunTaskShared& run = ctx.run;
  // Limit waits are counted per call and spend nothing from the expression's attempt budget,
  // unlike transient refusals.
  int limit_waits = 0;
  while (true) {
    // Checked before every send, so a stop made during a wait or backoff prevents the next
    // submission.
    ZYQ_TRY(bool halted, run_halted(run));
    if (halted) return DispatchOutcome{NotDispatched{}};

    Attempt attempt = send_once(run, request);
    if (attempt.answered_2xx) {
      if (attempt.simulation_id)
        return DispatchOutcome{Dispatched{std::move(*attempt.simulation_id)}};
      ZYQ_TRY(bool applied, record_and_announce(
                                ctx, {run_expression_status::kSubmitFailed, std::nullopt,
                                      std::nullopt, kNoSimulationIdReason, kNoSimulationIdError}));
      (void)applied;
      return DispatchOutcome{NotDispatched{}};
    }
    const BrainApiError& refusal = *attempt.refusal;
    // The face check comes before the limit and transient checks, so a face text in any refusal
    // pauses the run.
    if (is_face_refusal(refusal)) {
      ZYQ_TRY_STATUS(pause_for_biometric(ctx, kRunPausedForFaceReauth));
      return DispatchOutcome{NotDispatched{}};
    }
    if (is_limit_refusal(refusal)) {
      // The kMaxLimitWaits+1-th limit refusal in this call fails with an error instead of waiting
      // again.
      if (++limit_waits > kMaxLimitWaits)
        return make_error("simulation limit still reached after " + std::to_string(kMaxLimitWaits) +
                          " waits");
      const std::int64_t wait_seconds = simulation_limit_wait_seconds(refusal);
      // The halt is checked again after the wait is read and before the retry status is written.
      ZYQ_TRY(bool stopped, run_halted(run));
      if (stopped) return DispatchOutcome{NotDispatched{}};
      // The template is filled with the wait in seconds, so a wait of 30 shows 30.
      const std::string line =
          with_sequence(kLimitWaitStage, static_cast<std::uint64_t>(wait_seconds));
      ZYQ_TRY(bool applied,
              record_and_announce(ctx,
                                  {run_expression_status::kSubmitRetry, std::nullopt, std::nullopt,
                                   kLimitWaitReason, brain_api_error_text(refusal)},
                                  {.stage = line}));
      // A record that did not apply ends the dispatch without waiting.
      if (!applied) return DispatchOutcome{NotDispatched{}};
      if (!pause(run, std::chrono::seconds(wait_seconds))) return DispatchOutcome{NotDispatched{}};
      continue;
    }
    if (is_transient_refusal(refusal)) {
      // The counter is stored before the check. For a bound of 3, the third transient refusal
      // gives up instead of backing off.
      ZYQ_TRY(std::int64_t attempts, add_run_expression_attempt(run.storage, ctx.expression.id));
      if (attempts >= kMaxExpressionAttempts) return give_up(ctx, refusal);
      ZYQ_TRY(
          bool applied,
          record_and_announce(ctx, {run_expression_status::kSubmitRetry, std::nullopt, std::nullopt,
                                    kSubmitRetryReason, brain_api_error_text(refusal)}));
      if (!applied) return DispatchOutcome{NotDispatched{}};
      // The backoff grows with the stored attempt count, so each retry waits longer until the cap.
      if (!pause(run, submit_backoff(attempts))) return DispatchOutcome{NotDispatched{}};
      continue;
    }
    // Any other refusal, such as a 4xx other than 408 or 429, marks the expression invalid. Its
    // reason is the detail summary, which is empty without detail.
    ZYQ_TRY(bool applied,
            record_and_announce(ctx, {run_expression_status::kInvalid, std::nullopt, std::nullopt,
                                      refusal_reason(refusal), brain_api_error_text(refusal)}));
    (void)applied;
    return DispatchOutcome{NotDispatched{}};
  }
}

// Absent fields are written as JSON null, and the keys keep their insertion order.
nlohmann::ordered_json write_simulation_rate_limit(const SimulationRateLimitState& state) {
  nlohmann::ordered_json j;
  j["limit"] = or_null(state.limit);
  j["remaining"] = or_null(state.remaining);
  j["resetSeconds"] = or_null(state.reset_seconds);
  j["updatedAt"] = or_null(state.updated_at);
  return j;
}

// The merge and the copy both happen inside with(). The event is emitted after with() returns, and
// only when the merge reports a change.
void emit_simulation_rate_limit(App& app, const SimulationRateLimitHeaders& headers) {
  if (!headers.any() || !app.state) return;
  const std::string now = db_timestamp_now(*app.clock);
  std::optional<SimulationRateLimitState> copy = app.state->simulation_rate_limit->with(
      [&](SimulationRateLimitState& s) -> std::optional<SimulationRateLimitState> {
        if (!merge_simulation_rate_limit(s, headers, now)) return std::nullopt;
        return s;
      });
  if (copy) (void)app.events.emit(kSimulationRateLimitUpdated, write_simulation_rate_limit(*copy));
}

Status pause_for_biometric(ExpressionTaskContext& ctx, std::string_view message) {
  RunTaskShared& run = ctx.run;
  const Clock& clock = ctx.clock();
  // The progress write takes the cache mutex and its own connection, so it goes first and
  // outside the pause's transaction.
  ZYQ_TRY_STATUS(save_run_progress(run.storage, run.run_id, *run.cache, clock));
  ZYQ_TRY(auto db, open_active_workspace_db(run.storage));
  // One transaction: a crash never leaves the expressions stopped under a running run.
  ZYQ_TRY(bool paused, in_transaction(db, kBeginImmediate, [&]() -> Result<bool> {
            const std::string now = db_timestamp_now(clock);
            ZYQ_TRY_STATUS(stop_run_expressions(db, run.run_id, now));
            ZYQ_TRY_STATUS(recount_run_totals(db, run.run_id, now));
            // A stop the user made meanwhile keeps its own status and text.
            return update_step_run_status_from(
                db, run.run_id, {step_run_status::kQueued, step_run_status::kRunning},
                step_run_status::kWaitingBiometric, message, /*finish=*/true, now);
          }));
  // Not paused means the run was no longer queued or running. The expression status and events are
  // then left alone.
  if (!paused) return ok_status();
  // The context follows the stop written in the transaction, so the caller sees this expression as
  // stopped.
  ctx.current_status = std::string(run_expression_status::kStopped);
  emit_runs_updated(run);
  emit_concurrency(run);
  // The biometric event goes out only when the client has a session manager that holds a pending
  // URL.
  if (run.client.sessions) {
    if (auto url = pending_biometric_url(*run.client.sessions)) {
      nlohmann::ordered_json payload;
      payload["biometricUrl"] = *url;
      payload["message"] = std::string(message);
      (void)run.app.events.emit(kBiometricRequired, payload);
    }
  }
  return ok_status();
}

// A plain substring test. The size check only returns early for texts shorter than the marker.
bool is_face_reauthentication_text(std::string_view text) {
  const std::string_view needle = kFaceReauthRequired;
  if (text.size() < needle.size()) return false;
  return text.find(needle) != std::string_view::npos;
}

// The whole full() text of the error is searched, so the marker is found anywhere in it.
bool is_face_reauthentication_error(const Error& error) {
  return is_face_reauthentication_text(error.full());
}

}  // namespace zyq::stage_runner
