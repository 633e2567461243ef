#pragma once
// The fake BRAIN's simulations: POST /simulations (Location, Retry-After, the rate-limit
// headers), progress polls, the alpha a finished simulation names, a per-user limit of
// simulations in flight that it enforces and counts, and the faults a test can script:
// stalls, simulations that end in ERROR or WARNING, finished simulations that name no
// alpha yet, alphas whose detail does not load, PATCHes that fail, simulations BRAIN
// forgot. Every member is used under the fake's one mutex.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zyq::fake_brain {

struct SimulationStats {
  int accepted = 0;        // POSTs answered 201
  int refused_limit = 0;   // POSTs refused for the limit
  int peak_in_flight = 0;  // highest number of one user's simulations in flight at once
  int in_flight = 0;       // now, all users
  // Accepted POSTs of an expression that had been accepted before.
  int duplicate_posts = 0;
  // Accepted POSTs of an expression whose earlier simulation had already finished.
  int posts_after_finish = 0;
  std::map<std::string, int> posts_by_expression;
};

// How a simulation ends once its progress polls are over.
enum class SimulationEnd {
  kComplete,          // "COMPLETE" naming its alpha
  kError,             // "ERROR" with the error message, no alpha
  kWarning,           // "WARNING" with the warning message, no alpha
  kWarningWithAlpha,  // "WARNING" with the warning message, naming its alpha
};

// A comma-separated list of "complete", "error", "warning" and "warning-alpha"; none
// when an item is anything else.
std::optional<std::vector<SimulationEnd>> simulation_ends_named(std::string_view list);

struct FakeSimulation {
  std::string id;
  std::string user_id;
  nlohmann::json request;
  SimulationEnd end = SimulationEnd::kComplete;
  int polls = 0;
  bool stalled = false;
  int alpha_less_polls = 0;  // finished answers without "alpha" still to give
  std::string alpha_id;
  bool done = false;
};

class FakeSimulations {
 public:
  // Simulations in flight per user before POST is refused with 429 (0: no limit).
  int concurrency_limit = 0;
  int limit_retry_after_seconds = 5;
  // The refusal names "CONCURRENT_SIMULATION_LIMIT_EXCEEDED" (else a plain 429 body).
  bool limit_names_code = true;
  int progress_polls = 2;
  // The next this-many accepted simulations never move beyond their first progress.
  int stall_next = 0;
  // Finished simulations answer this many times without an alpha id first.
  int alpha_less_polls = 0;
  // The ends of the accepted simulations in turn, the list repeated (empty: all complete).
  std::vector<SimulationEnd> end_cycle;
  // The "message" of an ERROR or WARNING answer (none: the member is left out).
  std::optional<std::string> error_message = "Attempted to use unknown variable \"field_x\"";
  std::optional<std::string> warning_message = "Your simulation probably took too much resource";
  // GET /alphas/{id} of an alpha a simulation made answers 404 this many times before it
  // loads (-1: it never loads); PATCH /alphas/{id} of such an alpha answers 500 this many
  // times before one applies (-1: none ever does). Counted per alpha.
  int alpha_detail_failures = 0;
  int patch_failures = 0;
  // In-sample figures of the alphas that simulations make.
  double sharpe = 1.4, fitness = 1.1, turnover = 0.2;
  int rl_limit = 5000, rl_remaining = 4999, rl_reset = 3600;

  struct Answer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };

  // `new_id` makes "sim00001"-style ids; `alphas` is the fake's alpha store.
  template <class NewId>
  Answer post(const std::string& user_id, const std::string& body, const std::string& base_url,
              NewId&& new_id) {
    Answer a = rate_headers(new_id("req"));
    auto request = nlohmann::json::parse(body, nullptr, false);
    if (!request.is_object() || !request.contains("regular") || !request["regular"].is_string())
      return finish(a, 400, R"({"detail":"Invalid simulation request."})");
    if (concurrency_limit > 0 && in_flight_of(user_id) >= concurrency_limit) {
      ++stats_.refused_limit;
      a.headers.emplace_back("Retry-After", std::to_string(limit_retry_after_seconds));
      return finish(a, 429,
                    limit_names_code ? R"({"detail":"CONCURRENT_SIMULATION_LIMIT_EXCEEDED"})"
                                     : R"({"detail":"Request was throttled."})");
    }
    --rl_remaining;
    FakeSimulation sim;
    sim.id = new_id("sim");
    sim.user_id = user_id;
    sim.request = std::move(request);
    if (stall_next > 0) {
      --stall_next;
      sim.stalled = true;
    }
    sim.alpha_less_polls = alpha_less_polls;
    if (!end_cycle.empty())
      sim.end = end_cycle[static_cast<std::size_t>(stats_.accepted) % end_cycle.size()];
    count_post(sim);
    a.headers.emplace_back("Location", base_url + "/simulations/" + sim.id);
    a.headers.emplace_back("Retry-After", "1");
    sims_[sim.id] = std::move(sim);
    return finish(a, 201, "");
  }

  // The answer of GET /simulations/{id}; a finished simulation adds its alpha to `alphas`.
  template <class NewId>
  Answer poll(const std::string& user_id, const std::string& id,
              std::vector<nlohmann::json>& alphas, NewId&& new_id) {
    Answer a;
    auto it = sims_.find(id);
    if (it == sims_.end() || it->second.user_id != user_id)
      return finish(a, 404, R"({"detail":"Not found."})");
    FakeSimulation& sim = it->second;
    if (!sim.done && (sim.stalled || sim.polls < progress_polls)) {
      if (!sim.stalled || sim.polls == 0) ++sim.polls;
      a.headers.emplace_back("Retry-After", "1");
      return finish(
          a, 200,
          nlohmann::json{{"progress", static_cast<double>(sim.polls) / (progress_polls + 1)}}
              .dump());
    }
    if (!sim.done) {
      sim.done = true;
      finished_expressions_.insert(sim.request["regular"].get<std::string>());
      if (names_alpha(sim.end)) {
        sim.alpha_id = new_id("N");
        alphas.push_back(make_alpha_of(sim));
        made_alphas_[sim.alpha_id] = {alpha_detail_failures, patch_failures};
      }
    }
    nlohmann::json body{{"id", sim.id},
                        {"type", "REGULAR"},
                        {"settings", sim.request.value("settings", nlohmann::json::object())},
                        {"regular", sim.request["regular"]},
                        {"status", status_of(sim.end)}};
    if (const auto& message = message_of(sim.end)) body["message"] = *message;
    if (sim.end == SimulationEnd::kComplete && sim.alpha_less_polls > 0) {
      --sim.alpha_less_polls;
    } else if (names_alpha(sim.end)) {
      body["alpha"] = sim.alpha_id;
    }
    return finish(a, 200, body.dump());
  }

  // Whether this GET /alphas/{id} or PATCH /alphas/{id} is to fail (alphas that
  // simulations made, while their scripted failures last).
  bool fail_alpha_detail(const std::string& alpha_id) { return spend(alpha_id, false); }
  bool fail_patch(const std::string& alpha_id) { return spend(alpha_id, true); }

  // BRAIN no longer knows these simulations (polls answer 404); they leave the flight.
  void forget_all() { sims_.clear(); }
  // Stalled simulations start moving again.
  void unstall_all() {
    for (auto& [_, s] : sims_) s.stalled = false;
  }

  SimulationStats stats() const {
    SimulationStats s = stats_;
    s.in_flight = 0;
    for (const auto& [_, sim] : sims_)
      if (!sim.done) ++s.in_flight;
    return s;
  }

 private:
  Answer rate_headers(const std::string& request_id) const {
    Answer a;
    a.headers = {{"X-RateLimit-Limit", std::to_string(rl_limit)},
                 {"X-RateLimit-Remaining", std::to_string(rl_remaining < 0 ? 0 : rl_remaining)},
                 {"X-RateLimit-Reset", std::to_string(rl_reset)},
                 {"X-Request-Id", request_id}};
    return a;
  }
  static Answer finish(Answer a, int status, std::string body) {
    a.status = status;
    a.body = std::move(body);
    return a;
  }
  int in_flight_of(const std::string& user_id) const {
    int n = 0;
    for (const auto& [_, s] : sims_)
      if (!s.done && s.user_id == user_id) ++n;
    return n;
  }
  static bool names_alpha(SimulationEnd end) {
    return end == SimulationEnd::kComplete || end == SimulationEnd::kWarningWithAlpha;
  }
  static const char* status_of(SimulationEnd end);
  const std::optional<std::string>& message_of(SimulationEnd end) const;
  bool spend(const std::string& alpha_id, bool patch);
  void count_post(const FakeSimulation& sim);
  nlohmann::json make_alpha_of(const FakeSimulation& sim) const;

  struct AlphaFailures {
    int detail = 0;
    int patch = 0;
  };
  std::map<std::string, FakeSimulation> sims_;
  std::map<std::string, AlphaFailures> made_alphas_;
  std::set<std::string> finished_expressions_;
  SimulationStats stats_;
};

}  // namespace zyq::fake_brain
