/*
 * Submits an alpha to BRAIN and polls for the result, mapping each answer to either an outcome or
 * an AlphaSubmitError that names the endpoint and alpha. Both operations share submit_call for the
 * path and URL and send_submit_request for one send under the expiry rule; polling repeats GET
 * while BRAIN answers 200 with a blank body, until a timeout. run_submit_command wraps either
 * operation for the commands, turning every failure into written error JSON with an empty success
 * text.
 */
#include "wqb/client/submission.h"

#include "base/log.h"
#include "base/white_space.h"
#include "http/url.h"
#include "wqb/client/alpha.h"
#include "wqb/client/decimal_text.h"
#include "wqb/client/workspace_guard.h"
#include "wqb/client/brain_session.h"

namespace zyq {

namespace {

// Created on first use and shared by later calls.
const std::shared_ptr<spdlog::logger>& alpha_log() {
  static const auto log = logger("zyq_qorvel_lib::wqb::client::alpha");
  return log;
}

AlphaSubmitError submit_error(const std::string& endpoint, const std::string& alpha_id,
                              std::string message) {
  AlphaSubmitError e;
  e.endpoint = endpoint;
  e.alpha_id = alpha_id;
  e.message = std::move(message);
  return e;
}

struct SubmitCall {
  std::string path;
  std::string url;
};

// The path ("/alphas/{id}/submit", the id as given) is both the label and the endpoint.
SubmitCall submit_call(const BrainClient& client, const std::string& alpha_id) {
  // The label keeps the raw id; only the URL gets it percent-encoded.
  return {"/alphas/" + alpha_id + "/submit",
          brain_url(client, "/alphas/" + http::percent_encode_path_segment(alpha_id) + "/submit")};
}

// One request with the single re-login; failures become "failed to call {path}: {text}".
std::variant<BrainResponse, AlphaSubmitError> send_submit_request(const BrainClient& client,
                                                                  BrainSessionPtr session,
                                                                  const SubmitCall& call,
                                                                  const std::string& method,
                                                                  const std::string& alpha_id) {
  // Sends on the session handed in; the expiry rule may still log in again once.
  auto r =
      send_with_expiry_rule_on(client, std::move(session), call.path, [&](const BrainSession&) {
        return http::Request{method, call.url, {}, ""};
      });
  // Any send failure, the re-login's included, is given no status code here.
  if (!r.ok())
    return submit_error(call.path, alpha_id,
                        "failed to call " + call.path + ": " + r.error().message());
  return std::move(r).value();
}

// Checks are replaced outright; self_correlated is touched only when the stage has one.
void apply_stage(AlphaSubmitError& e, AlphaSubmitStageDto stage) {
  e.checks = map_alpha_checks(std::move(stage.checks));
  if (stage.self_correlated)
    e.self_correlated = map_self_correlation(std::move(*stage.self_correlated));
}

// Only strings count; a number in a text column gives none.
std::optional<std::string> cell_text(const json::JsonValue& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

std::optional<double> cell_number(const json::JsonValue& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return parse_decimal_float(v.get_ref<const std::string&>());
  return std::nullopt;
}

}  // namespace

SelfCorrelationResult map_self_correlation(AlphaSelfCorrelationResponseDto table) {
  SelfCorrelationResult out;
  out.schema = std::move(table.schema);
  out.min = table.min;
  out.max = table.max;
  out.records.reserve(table.records.size());
  // Cells are read by position, 0 to 10; a short row leaves the rest empty and extra cells are
  // ignored.
  for (const auto& row : table.records) {
    const auto at = [&](std::size_t i) -> const json::JsonValue& {
      // Static, so the reference the lambda returns outlives the call.
      static const json::JsonValue kNull;
      return i < row.size() ? row[i] : kNull;
    };
    SelfCorrelationRecord r;
    r.id = cell_text(at(0));
    r.name = cell_text(at(1));
    r.instrument_type = cell_text(at(2));
    r.region = cell_text(at(3));
    r.universe = cell_text(at(4));
    r.correlation = cell_number(at(5));
    r.sharpe = cell_number(at(6));
    r.returns = cell_number(at(7));
    r.turnover = cell_number(at(8));
    r.fitness = cell_number(at(9));
    r.margin = cell_number(at(10));
    out.records.push_back(std::move(r));
  }
  return out;
}

SubmitOutcome submit_alpha(const BrainClient& client, const std::string& alpha_id) {
  const SubmitCall call = submit_call(client, alpha_id);
  // The id is checked before any session or request.
  if (auto id_ok = check_path_id(alpha_id, call.path); !id_ok.ok())
    return submit_error(call.path, alpha_id, id_ok.error().message());
  auto session = session_for_call(client);
  if (!session.ok()) return submit_error(call.path, alpha_id, session.error().message());
  auto sent = send_submit_request(client, *session, call, "POST", alpha_id);
  if (auto* e = std::get_if<AlphaSubmitError>(&sent)) return std::move(*e);
  const BrainResponse& response = std::get<BrainResponse>(sent);
  // Only 201 is acceptance; a 200 goes on to the parsing below.
  if (response.status == 201) {
    alpha_log()->info("[submit] alpha 提交已被平台接受 (201)");
    return AlphaSubmitOutcome{alpha_id, 201, true};
  }
  auto parsed = read_alpha_submit_response(response.body);
  // Any other status with a readable submit body is a rejection, carrying its checks and any
  // self-correlation.
  if (parsed.ok()) {
    AlphaSubmitError e = submit_error(call.path, alpha_id, "alpha submit rejected");
    e.status_code = response.status;
    apply_stage(e, std::move(parsed->is));
    return e;
  }
  // A non-blank body is quoted whole in the message.
  AlphaSubmitError e =
      submit_error(call.path, alpha_id,
                   trim_white_space(response.body).empty()
                       ? "alpha submit returned unexpected status"
                       : "alpha submit returned unexpected response: " + response.body);
  e.status_code = response.status;
  return e;
}

SubmitPollOutcome poll_alpha_submit_result(const BrainClient& client, const std::string& alpha_id) {
  const SubmitCall call = submit_call(client, alpha_id);
  if (auto id_ok = check_path_id(alpha_id, call.path); !id_ok.ok())
    return submit_error(call.path, alpha_id, id_ok.error().message());
  // The same clock measures the timeout and performs the waits.
  Clock& clock = client.sessions->clock();
  // Timing starts before the first session fetch and request.
  const auto started = clock.steady_now();
  auto session = session_for_call(client);
  if (!session.ok()) return submit_error(call.path, alpha_id, session.error().message());
  BrainSessionPtr current = *session;
  for (;;) {
    auto sent = send_submit_request(client, current, call, "GET", alpha_id);
    if (auto* e = std::get_if<AlphaSubmitError>(&sent)) return std::move(*e);
    const BrainResponse& response = std::get<BrainResponse>(sent);
    const bool blank = trim_white_space(response.body).empty();
    // A 200 with a blank body is treated as pending: wait, then ask again.
    if (response.status == 200 && blank) {
      // Clamped at 0 so a clock reading earlier than the start counts as no time passed.
      const auto elapsed = std::max(std::chrono::milliseconds(0), clock.steady_now() - started);
      // Tested after each pending answer, before sleeping: a pending answer at or past the timeout
      // ends polling without another request.
      if (elapsed >= std::chrono::seconds(kSubmitPollTimeoutSeconds)) {
        alpha_log()->error("[submit:poll] alpha 提交结果轮询超时 ({}s)", kSubmitPollTimeoutSeconds);
        AlphaSubmitError e = submit_error(call.path, alpha_id, "alpha submit polling timed out");
        e.status_code = 200;
        e.timeout_seconds = kSubmitPollTimeoutSeconds;
        return e;
      }
      clock.sleep_for(std::chrono::seconds(kSubmitPollIntervalSeconds));
      // Later passes take the session afresh (a re-login may have replaced it).
      auto next = session_for_call(client);
      // A failed session fetch reads like a failed send.
      if (!next.ok())
        return submit_error(call.path, alpha_id,
                            "failed to call " + call.path + ": " + next.error().message());
      current = *next;
      continue;
    }
    auto parsed = read_alpha_submit_response(response.body);
    // A non-200 blank body lands here as an unexpected empty response; a non-blank unreadable one
    // is quoted whole.
    if (!parsed.ok()) {
      AlphaSubmitError e =
          submit_error(call.path, alpha_id,
                       blank ? "alpha submit polling returned unexpected empty response"
                             : "failed to parse " + call.path + " response: " + response.body);
      e.status_code = response.status;
      return e;
    }
    AlphaSubmitPollResult result;
    result.checks = map_alpha_checks(std::move(parsed->is.checks));
    if (parsed->is.self_correlated)
      result.self_correlated = map_self_correlation(std::move(*parsed->is.self_correlated));
    // Checks parsed from an error answer still reach the caller through the error.
    if (response.status >= 400) {
      // 403 is BRAIN's refusal; any other 4xx/5xx is an error too, never "not submitted".
      AlphaSubmitError e =
          submit_error(call.path, alpha_id,
                       response.status == 403 ? std::string("alpha submit failed")
                                              : call.path + " returned error status");
      e.status_code = response.status;
      e.checks = std::move(result.checks);
      e.self_correlated = std::move(result.self_correlated);
      return e;
    }
    // Any other status below 400 with a readable body, 201 or 202 say, gives a result with
    // submitted false.
    result.submitted = response.status == 200;
    return result;
  }
}

namespace {

// Success gives the written outcome with no error; any failure gives an empty text and the error
// written as JSON, using "brain_ready" as the endpoint when the workspace guard refuses.
template <class Outcome, class Write>
SubmitCommandAnswer run_submit_command(const AppState& state, const std::string& alpha_id,
                                       Outcome (*operation)(const BrainClient&, const std::string&),
                                       Write write) {
  auto client = require_workspace_session(state);
  if (!client.ok()) {
    return {"", write_submit_error_value(
                    submit_error("brain_ready", alpha_id, client.error().message()))};
  }
  auto outcome = operation(*client, alpha_id);
  if (auto* e = std::get_if<AlphaSubmitError>(&outcome)) return {"", write_submit_error_value(*e)};
  // Index 0 is taken as the success type of the operation's variant.
  return {write(std::get<0>(outcome)), std::nullopt};
}

}  // namespace

SubmitCommandAnswer brain_submit_alpha(const AppState& state, const std::string& alpha_id) {
  // Submits once; no polling.
  return run_submit_command(state, alpha_id, &submit_alpha,
                            [](const AlphaSubmitOutcome& o) { return write_submit_outcome(o); });
}

SubmitCommandAnswer brain_get_alpha_submit_result(const AppState& state,
                                                  const std::string& alpha_id) {
  // Polls until a result, an error or the timeout.
  return run_submit_command(
      state, alpha_id, &poll_alpha_submit_result,
      [](const AlphaSubmitPollResult& r) { return write_submit_poll_result(r); });
}

}  // namespace zyq
