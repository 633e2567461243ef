/*
 * Follows one expression's BRAIN simulation from hand-off to stored result. monitor_simulation
 * builds a Monitor that either resumes a stored simulation id still known to BRAIN or dispatches
 * anew. It then loops: it checks whether the run halted, refreshes the waiting line, polls with
 * retries, enforces the time limit, and passes each poll state to act, which answers kNext (poll
 * again after kPollInterval) or kEnd. poll_simulation and read_simulation_poll_body turn one GET
 * into a SimulationPollState, and load_alpha_detail_for_run retries the alpha lookup. Follow keeps
 * the timers and the one-resubmission flag of the simulation being followed.
 */
#include "app_service/stage_runner/simulation_monitor.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "app_service/stage_runner/result_labels.h"
#include "app_service/stage_runner/simulation_dispatch.h"
#include "base/log.h"
#include "base/white_space.h"
#include "http/headers.h"
#include "json/writer.h"

namespace zyq::stage_runner {
namespace {

namespace st = run_expression_status;
using std::chrono::milliseconds;

// Patterns with "{}" are filled with the expression's sequence number through seq; the others are
// written as they stand.
constexpr const char* kStageHanding = "正在把第 {} 条表达式交给平台回测";
constexpr const char* kStageSubmitted = "第 {} 条已提交，正在等待平台回测结果";
constexpr const char* kStageWaiting = "第 {} 条正在等待平台回测结果";
constexpr const char* kStageStalled = "平台回测长时间没有进展，正在自动重新提交";
constexpr const char* kStageResubmitted = "第 {} 条已重新提交，正在重新等结果";
constexpr const char* kStageStalledTwice = "第 {} 条回测长时间没有进展，已先标记为失败";
constexpr const char* kStageError = "第 {} 条回测失败，已归到失败列表";
constexpr const char* kStageWarning = "第 {} 条平台给出警告，已归到失败列表";
constexpr const char* kStageNoAlphaId = "回测已完成，正在等待平台生成 Alpha 编号";
constexpr const char* kStageLoadingAlpha = "已拿到结果，正在获取 Alpha 详细信息";
constexpr const char* kStageDetailWait = "平台结果还没完全准备好，正在等待详情补齐";
constexpr const char* kStageLabelling = "正在给这个 Alpha 补上名称、颜色和标签";
constexpr const char* kStageStoring = "正在把结果保存到本地";
constexpr const char* kStageTooLong = "第 {} 条回测等待时间过长，已先标记为失败";

// Reasons stored on the expression record; kReasonStalled and kReasonResubmitted go with the
// submit_retry and running states, the rest with invalid.
constexpr const char* kReasonStalled = "平台回测长时间没有进展，正在自动重新提交";
constexpr const char* kReasonResubmitted = "已重新提交，继续等平台回测结果";
constexpr const char* kReasonStalledTwice = "平台回测长时间没有进展，自动重试后仍未恢复";
constexpr const char* kReasonError = "平台回测失败";
constexpr const char* kReasonWarning = "平台提示这条不适合继续使用";
constexpr const char* kReasonNoAlpha = "平台回测已完成，但一直没有给出 Alpha 编号";
constexpr const char* kReasonTooLong = "平台回测等待时间过长，已先标记为失败";

// Absent or null gives none and leaves `ok` alone; any other non-string clears `ok`, so the caller
// can read several keys and check `ok` once.
std::optional<std::string> opt_string(const nlohmann::json& body, const char* key, bool& ok) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    ok = false;
    return std::nullopt;
  }
  return it->get<std::string>();
}


// An alpha id that is missing, empty or only white space counts as not given.
bool blank(const std::optional<std::string>& text) {
  return !text || trim_white_space(*text).empty();
}

// The monitor's locals.
struct Follow {
  std::string simulation_id;
  // Set by the single resubmission; a second stall after it fails the expression instead of
  // resubmitting.
  bool resubmitted = false;
  // None until the first progress answer and again after a resubmission, so that answer always
  // counts as a change.
  std::optional<double> last_progress;
  // Steady-clock time of the last progress change; the stall is measured from here.
  std::optional<milliseconds> last_change;
  // These three hold when each repeating stage line was last written; due() lets each one repeat
  // at most every kStageRepeatInterval.
  std::optional<milliseconds> waiting_text_at;
  std::optional<milliseconds> alpha_id_text_at;
  std::optional<milliseconds> detail_text_at;
  // Start of the kSimulationTimeLimit window, set on each submission or resumption.
  milliseconds submitted_at{0};
  std::optional<milliseconds> finished_at;  // first "completed" answer without a loaded alpha
};

// kNext polls again; kEnd ends the monitor with an ok status.
enum class Step { kNext, kEnd };

class Monitor {
 public:
  explicit Monitor(ExpressionTaskContext& ctx) : ctx_(ctx), run_(ctx.run) {}

  // Every stop short of an error returns ok: a halted run, a record that was not applied, or a
  // dispatch that gave no simulation.
  Status run() {
    ZYQ_TRY(bool halted, run_halted(run_));
    if (halted) return ok_status();
    const std::string handing = seq(kStageHanding);
    const SimulationRequest request = simulation_request_for(ctx_.run_record, ctx_.expression);

    std::optional<SimulationPollState> first;
    // Only a stored id that passes is_simulation_id is resumed; anything else is dispatched
    // afresh.
    const bool resuming =
        ctx_.expression.simulation_id && is_simulation_id(*ctx_.expression.simulation_id);
    if (resuming) {
      ZYQ_TRY_STATUS(set_stage(ctx_, handing));
      // An earlier attempt's simulation: follow it unless BRAIN no longer knows it.
      ZYQ_TRY(auto resumed, poll_with_retries(*ctx_.expression.simulation_id));
      // None means the run stopped while the poll was being retried.
      if (!resumed) return ok_status();
      // A 404 leaves `first` empty, so the code below dispatches anew. Any other state becomes the
      // loop's first state, which saves one poll.
      if (resumed->state != "not_found") {
        ZYQ_TRY(bool applied, start_following(*ctx_.expression.simulation_id));
        if (!applied) return ok_status();
        first = std::move(*resumed);
      }
    }
    if (!first) {
      // The progress line goes with the dispatching mark unless the resumption wrote it.
      RunProgressWrite with;
      if (!resuming) with.stage = handing;
      ZYQ_TRY(bool applied,
              record_and_announce(ctx_, {st::kDispatching, {}, {}, {}, {}, /*persist=*/false},
                                  std::move(with)));
      if (!applied) return ok_status();
      ZYQ_TRY(DispatchOutcome outcome, dispatch_expression(ctx_, request));
      auto* dispatched = std::get_if<Dispatched>(&outcome);
      // NotDispatched leaves nothing to follow, so the monitor ends with ok.
      if (!dispatched) return ok_status();
      ZYQ_TRY(bool following, start_following(dispatched->simulation_id));
      if (!following) return ok_status();
    }

    while (true) {
      SimulationPollState state;
      if (first) {
        state = std::move(*first);
        first.reset();
      } else {
        ZYQ_TRY(bool stopped, run_halted(run_));
        if (stopped) return ok_status();
        // The waiting line is written on the first pass and then again each time the 30 s interval
        // has passed.
        if (due(f_.waiting_text_at)) {
          f_.waiting_text_at = now();
          ZYQ_TRY_STATUS(set_stage(ctx_, seq(kStageWaiting)));
          emit_runs_updated(run_);
        }
        // A face re-authentication error pauses the run instead of failing the expression; other
        // poll errors go back to the caller.
        auto polled = poll_with_retries(f_.simulation_id);
        if (!polled.ok()) {
          if (is_face_reauthentication_error(polled.error()))
            return pause_for_biometric(ctx_, kRunPausedForFaceReauth);
          return std::move(polled).error();
        }
        if (!*polled) return ok_status();
        state = std::move(**polled);
      }
      // Checked after every poll, the resumed one included. Example: submitted_at 0 ms, a poll at
      // 14,400,000 ms (4 h) fails the expression.
      if (now() - f_.submitted_at >= milliseconds(kSimulationTimeLimit)) {
        ZYQ_TRY_STATUS(finish_invalid(kReasonTooLong,
                                      "simulation took too long, simulation_id=" + f_.simulation_id,
                                      kStageTooLong, std::nullopt));
        return ok_status();
      }
      ZYQ_TRY(Step step, act(state, request));
      if (step == Step::kEnd) return ok_status();
    }
  }

 private:
  std::string seq(const char* pattern) const {
    return with_sequence(pattern, ctx_.expression.sequence_no);
  }
  // Steady time, so wall-clock changes do not move the stall, wait or time limits.
  milliseconds now() const { return ctx_.clock().steady_now(); }
  // Example: a line written at 10 s is due again at 40 s; a line never written is due at once.
  bool due(const std::optional<milliseconds>& at) const {
    return !at || now() - *at >= milliseconds(kStageRepeatInterval);
  }

  // Polls, trying a failed poll again on the same id; none when the run was stopped
  // meanwhile. A face re-authentication error is returned at once.
  Result<std::optional<SimulationPollState>> poll_with_retries(const std::string& simulation_id) {
    std::optional<Error> last;
    // With kPollAttempts = 3, the first poll goes at once and each later one waits kPollInterval
    // and checks for a halt before it is sent.
    for (int attempt = 0; attempt < kPollAttempts; ++attempt) {
      if (attempt > 0) {
        if (!pause(run_, kPollInterval)) return std::optional<SimulationPollState>{};
        ZYQ_TRY(bool halted, run_halted(run_));
        if (halted) return std::optional<SimulationPollState>{};
      }
      auto polled = poll_simulation(run_.client, simulation_id);
      if (polled.ok()) return std::optional<SimulationPollState>(std::move(polled).value());
      if (is_face_reauthentication_error(polled.error())) return std::move(polled).error();
      last = std::move(polled).error();
    }
    // `last` holds the final attempt's error; the loop ran at least once because kPollAttempts is
    // positive.
    return std::move(*last);
  }

  // Sets followed_simulation_id and the Follow timers even when the running record is not applied;
  // the caller ends on `false`.
  Result<bool> start_following(const std::string& simulation_id) {
    ctx_.followed_simulation_id = simulation_id;
    const std::string submitted = seq(kStageSubmitted);
    ZYQ_TRY(bool applied, record_and_announce(ctx_, {st::kRunning, simulation_id, {}, {}, {}},
                                              {.stage = submitted}));
    f_.simulation_id = simulation_id;
    f_.waiting_text_at = now();
    f_.submitted_at = now();
    return applied;
  }

  // Records invalid with the user-facing reason and the technical last_error. The stage line is
  // written only if the record applies, and the monitor ends either way, so `applied` is not used.
  Status finish_invalid(std::string reason, std::string last_error, const char* stage,
                        std::optional<std::string> alpha_id) {
    const std::string line = seq(stage);
    ZYQ_TRY(bool applied, record_and_announce(ctx_,
                                              {st::kInvalid, f_.simulation_id, std::move(alpha_id),
                                               std::move(reason), std::move(last_error)},
                                              {.stage = line, .stage_only_if_applied = true}));
    (void)applied;
    return ok_status();
  }

  // A pause that returns false ends the monitor instead of polling again.
  Result<Step> sleep_next() { return pause(run_, kPollInterval) ? Step::kNext : Step::kEnd; }

  Result<Step> act(const SimulationPollState& s, const SimulationRequest& request) {
    // A 404 while following is an error for the caller, unlike at resumption, where it leads to a
    // new dispatch.
    if (s.state == "not_found")
      return make_error("GET /simulations/" + f_.simulation_id + " returned HTTP 404");
    if (s.state == "error") {
      // Reason order: BRAIN's message, then its status, then the fixed text;
      // summarize_response_body shortens it before storing.
      std::string reason = s.message ? *s.message : s.status ? *s.status : kReasonError;
      std::string last = "simulation returned business error, simulation_id=" + f_.simulation_id +
                         ", status=" + s.status.value_or("UNKNOWN") +
                         ", message=" + s.message.value_or("");
      ZYQ_TRY_STATUS(finish_invalid(summarize_response_body(reason), std::move(last), kStageError,
                                    std::nullopt));
      return Step::kEnd;
    }
    if (s.state == "warning") return act_warning(s);
    if (s.state == "progress") return act_progress(s, request);
    return act_completed(s);
  }

  // A warning fails the expression but keeps its alpha when one is named. The alpha is loaded,
  // labelled and written to the library first, and any failure in those steps is ignored.
  Result<Step> act_warning(const SimulationPollState& s) {
    std::string reason = s.message ? *s.message : s.status ? *s.status : kReasonWarning;
    std::string last = "simulation returned warning, simulation_id=" + f_.simulation_id +
                       ", status=" + s.status.value_or("WARNING") +
                       ", message=" + s.message.value_or("");
    std::optional<std::string> alpha_id;
    if (!blank(s.alpha)) {
      alpha_id = *s.alpha;
      auto alpha = load_alpha_detail_for_run(run_, *s.alpha);
      ZYQ_TRY(bool halted, run_halted(run_));
      if (halted) return Step::kEnd;
      // Written apart from the failure record, so that a failed store cannot undo it.
      if (alpha.ok()) {
        auto labelled = label_alpha(*s.alpha, *alpha, /*completed_form=*/false);
        if (labelled.ok() && *labelled)
          (void)write_run_progress(run_.storage, run_.run_id, *run_.cache,
                                   run_alpha_write(run_, ctx_.run_record, **labelled),
                                   ctx_.clock());
      }
    }
    ZYQ_TRY_STATUS(
        finish_invalid(summarize_response_body(reason), std::move(last), kStageWarning, alpha_id));
    return Step::kEnd;
  }

  Result<Step> act_progress(const SimulationPollState& s, const SimulationRequest& request) {
    // A difference within kProgressTolerance counts as no change. Example: 0.40 stays 0.40 from t
    // = 0 s, polls continue until t = 300 s, then the simulation is resubmitted.
    const bool changed =
        !f_.last_progress || std::fabs(s.progress - *f_.last_progress) > kProgressTolerance;
    if (changed) {
      f_.last_progress = s.progress;
      f_.last_change = now();
      return sleep_next();
    }
    if (!f_.last_change) f_.last_change = now();
    const auto stalled_for =
        std::chrono::duration_cast<std::chrono::seconds>(now() - *f_.last_change);
    if (stalled_for < kStallThreshold) return sleep_next();
    if (f_.resubmitted) {
      std::string last = "simulation progress stalled twice, simulation_id=" + f_.simulation_id +
                         ", progress=" + json::format_double(s.progress);
      ZYQ_TRY_STATUS(
          finish_invalid(kReasonStalledTwice, std::move(last), kStageStalledTwice, std::nullopt));
      return Step::kEnd;
    }
    // The submit_retry mark is recorded before the new dispatch; if it is not applied, nothing is
    // resubmitted.
    ZYQ_TRY(bool applied,
            record_and_announce(ctx_, {st::kSubmitRetry, f_.simulation_id, {}, kReasonStalled, {}},
                                {.stage = kStageStalled}));
    if (!applied) return Step::kEnd;
    ZYQ_TRY(DispatchOutcome outcome, dispatch_expression(ctx_, request));
    auto* dispatched = std::get_if<Dispatched>(&outcome);
    if (!dispatched) return Step::kEnd;
    // The new simulation starts with fresh Follow state: new id, no progress history, a new
    // time-limit window and a new alpha wait.
    f_.simulation_id = dispatched->simulation_id;
    ctx_.followed_simulation_id = f_.simulation_id;
    f_.resubmitted = true;
    f_.last_progress.reset();
    f_.last_change.reset();
    f_.waiting_text_at = now();
    f_.submitted_at = now();
    f_.finished_at.reset();
    const std::string resubmitted = seq(kStageResubmitted);
    // record_expression does not announce, so runs-updated is emitted here once the running record
    // has applied.
    ZYQ_TRY(bool running,
            record_expression(ctx_, {st::kRunning, f_.simulation_id, {}, kReasonResubmitted, {}},
                              {.stage = resubmitted, .stage_only_if_applied = true}));
    if (!running) return Step::kEnd;
    emit_runs_updated(run_);
    return sleep_next();
  }

  Result<Step> act_completed(const SimulationPollState& s) {
    // finished_at is set by the first completed answer, and one kAlphaWaitLimit window counts from
    // it for both the alpha id and its detail. Example: completed without an alpha at 0 s, a stage
    // line at 0 s, 30 s and so on, and a failure at 600 s.
    if (!f_.finished_at) f_.finished_at = now();
    const bool out_of_time = now() - *f_.finished_at >= milliseconds(kAlphaWaitLimit);
    if (blank(s.alpha)) {
      if (out_of_time) {
        ZYQ_TRY_STATUS(finish_invalid(
            kReasonNoAlpha,
            "simulation finished without an alpha id, simulation_id=" + f_.simulation_id,
            kStageError, std::nullopt));
        return Step::kEnd;
      }
      if (due(f_.alpha_id_text_at)) {
        f_.alpha_id_text_at = now();
        ZYQ_TRY_STATUS(set_stage(ctx_, kStageNoAlphaId));
        emit_runs_updated(run_);
      }
      return sleep_next();
    }
    const std::string alpha_id = *s.alpha;
    ZYQ_TRY_STATUS(set_stage(ctx_, kStageLoadingAlpha));
    auto alpha = load_alpha_detail_for_run(run_, alpha_id);
    // Each failed load here has already used up to kAlphaDetailAttempts tries spaced by
    // kPollInterval.
    if (!alpha.ok()) {
      if (is_face_reauthentication_error(alpha.error())) {
        ZYQ_TRY_STATUS(pause_for_biometric(ctx_, kRunPausedForFaceReauth));
        return Step::kEnd;
      }
      ZYQ_TRY(bool halted, run_halted(run_));
      if (halted) return Step::kEnd;
      // Bounded: past the wait the failure goes to the expression task's retry budget.
      if (out_of_time) return std::move(alpha).error();
      if (due(f_.detail_text_at)) {
        f_.detail_text_at = now();
        ZYQ_TRY_STATUS(set_stage(ctx_, kStageDetailWait));
        emit_runs_updated(run_);
      }
      return sleep_next();
    }
    ZYQ_TRY(auto labelled, label_alpha(alpha_id, *alpha, /*completed_form=*/true));
    // None means the run stopped during labelling, so nothing is stored.
    if (!labelled) return Step::kEnd;
    // The library row and the expression's completion commit together: a crash leaves
    // both or neither.
    RunProgressWrite with = run_alpha_write(run_, ctx_.run_record, *labelled);
    with.stage = kStageStoring;
    ZYQ_TRY(bool applied,
            record_and_announce(ctx_, {st::kCompleted, f_.simulation_id, alpha_id, {}, {}},
                                std::move(with)));
    (void)applied;
    return Step::kEnd;
  }

  // The alpha labelled on BRAIN (or, when the PATCH failed, in the record itself), ready
  // for the library; none when the run was stopped, so that nothing is written to BRAIN or
  // the library for a run stopped or deleted meanwhile.
  Result<std::optional<AlphaItemDto>> label_alpha(const std::string& alpha_id,
                                                  const AlphaItemDto& loaded, bool completed_form) {
    // Halt checks before and after the PATCH keep a stopped run from being labelled on BRAIN or
    // stored.
    ZYQ_TRY(bool stopped, run_halted(run_));
    if (stopped) return std::optional<AlphaItemDto>{};
    const AlphaLabels labels = derive_alpha_labels(ctx_.run_record, alpha_id, loaded);
    // Only the completed form shows the labelling line; the warning path keeps its own stage.
    if (completed_form) ZYQ_TRY_STATUS(set_stage(ctx_, kStageLabelling));
    auto patched = patch_alpha_metadata_for_run(run_, alpha_id, labels);
    // When the PATCH fails, the labels are applied to the loaded copy so the library still gets
    // them.
    std::optional<AlphaItemDto> alpha(patched.ok() ? std::move(patched).value()
                                                   : apply_alpha_labels(loaded, labels));
    ZYQ_TRY(bool halted, run_halted(run_));
    if (halted) return std::optional<AlphaItemDto>{};
    return alpha;
  }

  // References into the expression task's context; monitor_simulation keeps the Monitor inside its
  // call, so they outlive it.
  ExpressionTaskContext& ctx_;
  RunTaskShared& run_;
  Follow f_;
};

}  // namespace

Result<SimulationPollState> read_simulation_poll_body(const std::string& simulation_id,
                                                      const std::string& body) {
  // Parsed without exceptions; text that is not JSON becomes a value that is not an object.
  const auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_object()) {
    // A numeric "progress" means the simulation is still running, and all other fields are
    // ignored. Example: {"progress":0.35} gives state "progress" with 0.35.
    if (auto it = parsed.find("progress"); it != parsed.end() && it->is_number()) {
      SimulationPollState s;
      s.state = "progress";
      s.progress = it->get<double>();
      return s;
    }
  }
  const std::string failure = "failed to parse GET /simulations/" + simulation_id + " response";
  if (!parsed.is_object()) return make_error(failure).context(failure);
  bool ok = true;
  SimulationPollState s;
  // status, alpha and message must each be a string, null or absent; any other type makes the
  // whole body invalid.
  s.status = opt_string(parsed, "status", ok);
  s.alpha = opt_string(parsed, "alpha", ok);
  s.message = opt_string(parsed, "message", ok);
  if (!ok) return make_error("invalid type in SimulationDto").context(failure);
  s.progress = 1.0;
  // Status is matched case-insensitively. Anything other than warning or error, a missing status
  // included, counts as completed with progress 1.0.
  if (s.status && http::ascii_iequals(*s.status, "warning")) {
    s.state = "warning";
  } else if (s.status && http::ascii_iequals(*s.status, "error")) {
    s.state = "error";
  } else {
    s.state = "completed";
    logger(kSimulationLogTarget)
        ->info("[sim] GET /simulations 完成: status={}", s.status.value_or("COMPLETED"));
  }
  return s;
}

Result<SimulationPollState> poll_simulation(const BrainClient& client,
                                            const std::string& simulation_id) {
  const std::string label = "GET /simulations/" + simulation_id;
  // The id is checked before it goes into the URL path.
  if (!is_simulation_id(simulation_id)) return make_error("invalid id for " + label);
  const std::string url = brain_url(client, "/simulations/" + simulation_id);
  ZYQ_TRY(BrainResponse response, send_with_expiry_rule(client, label, [&](const BrainSession&) {
            return http::Request{"GET", url, {}, ""};
          }));
  // 404 becomes the "not_found" state rather than an error, so callers can decide between
  // redispatching and failing.
  if (response.status == 404) return SimulationPollState{"not_found", 1.0, {}, {}, {}};
  if (response.status < 200 || response.status > 299)
    return make_error(label + " returned HTTP " + std::to_string(response.status));
  return read_simulation_poll_body(simulation_id, response.body);
}

Result<AlphaItemDto> load_alpha_detail_for_run(const RunTaskShared& run,
                                               const std::string& alpha_id) {
  std::optional<Error> last;
  // Up to kAlphaDetailAttempts tries, each failure followed by a kPollInterval pause. A face
  // re-authentication error, or a pause that returns false, stops early with that error.
  for (int attempt = 0; attempt < kAlphaDetailAttempts; ++attempt) {
    auto alpha = get_alpha(run.client, alpha_id);
    if (alpha.ok()) return std::move(alpha).value();
    const bool face = is_face_reauthentication_error(alpha.error());
    last = std::move(alpha).error();
    if (face || !pause(run, kPollInterval)) break;
  }
  // The fallback message covers only a loop that never ran.
  return last ? std::move(*last) : make_error("failed to load alpha detail");
}

// A new Monitor for each call, so Follow starts empty for every expression task.
Status monitor_simulation(ExpressionTaskContext& ctx) { return Monitor(ctx).run(); }

}  // namespace zyq::stage_runner
