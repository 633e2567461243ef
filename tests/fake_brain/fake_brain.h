#pragma once
// A scriptable stand-in for the BRAIN HTTP API on 127.0.0.1, for tests and for the
// standalone `fake-brain` executable. It keeps accounts, cookie sessions, alphas, data
// sets and fields, simulations and the challenge, and can be told to misbehave: demand
// face re-authentication, expire sessions after N calls, answer canned statuses
// (429 with Retry-After, 5xx, malformed bodies), answer slowly, and fail simulations and
// their alphas in the ways of fake_simulations.h.

#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "fake_brain/fake_simulations.h"

namespace zyq::fake_brain {

struct FakeAccount {
  std::string username;
  std::string password;
  std::string user_id;
  std::vector<std::string> permissions{"CONSULTANT"};
  bool locked = false;
  // Every password sign-in first demands face re-authentication.
  bool face_required = false;
  nlohmann::json profile;  // GET /users/{id}; filled from the id when empty
};

struct CannedResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // a slow answer (the server thread waits)
  // Announce this Content-Length but send only `body`, then drop the connection.
  std::optional<std::size_t> cut_short_length;
};

struct RecordedRequest {
  std::string method;
  std::string path;        // decoded path, without the query
  std::string raw_target;  // path and query as sent
  std::multimap<std::string, std::string> params;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> header(const std::string& name) const;
};

// Seeded content for the standalone server and end-to-end tests.
struct SeedOptions {
  int alpha_count = 320;
  int months = 6;
  std::uint32_t seed = 7;
};

class FakeBrain {
 public:
  FakeBrain();
  ~FakeBrain();
  FakeBrain(const FakeBrain&) = delete;
  FakeBrain& operator=(const FakeBrain&) = delete;

  // Listens on host:port (0 picks a free port) in a background thread.
  Status start(const std::string& host = "127.0.0.1", int port = 0);
  // Blocks serving on the calling thread (the standalone executable).
  Status listen_blocking(const std::string& host, int port);
  void stop();
  int port() const;
  std::string base_url() const;

  // Accounts. A default account exists: "user@example.com" / "secret", id "UX12345".
  void add_account(FakeAccount account);
  void set_face_required(const std::string& username, bool required);
  // Marks the pending face re-authentication of `username` as done (as a browser would).
  void complete_face(const std::string& username);
  void set_token_expiry(double seconds);

  // Each session accepts this many authenticated calls, then answers 401 (0: never).
  void expire_sessions_after(int calls);
  // Every live session answers 401 from now on.
  void expire_all_sessions();

  // A one-shot answer for "METHOD /path" (exact decoded path), used before the
  // built-in behaviour; several pushes answer in order.
  void push_response(const std::string& method, const std::string& path, CannedResponse response);
  // A standing answer for every request to "METHOD /path" until cleared.
  void set_response(const std::string& method, const std::string& path, CannedResponse response);
  void clear_responses();

  // Content.
  void seed(const SeedOptions& options = {});
  void add_alpha(nlohmann::json alpha);
  void clear_alphas();
  std::optional<nlohmann::json> alpha(const std::string& id) const;
  void set_data_sets(nlohmann::json data_sets);
  void set_data_fields(nlohmann::json data_fields);
  void set_challenge(nlohmann::json challenge);
  void set_pnl(const std::string& alpha_id, nlohmann::json body);
  // Simulations: polls answered with progress before completion.
  void set_simulation_progress_polls(int polls);
  // More concurrent simulations than this are refused with 429 (0: no limit).
  void set_simulation_limit(int concurrent, int retry_after_seconds);
  void set_rate_limit_headers(int limit, int remaining, int reset_seconds);
  // Scripts the simulations (limit, stalls, alpha-less answers, ...) under the fake's lock.
  void script_simulations(const std::function<void(FakeSimulations&)>& script);
  SimulationStats simulation_stats() const;
  // GET /alphas/{id}/submit answers blank this many times before the verdict.
  void set_submit_pending_polls(int polls);

  // Observation.
  std::vector<RecordedRequest> requests() const;
  int count(const std::string& method, const std::string& path_prefix) const;
  int sign_in_count() const;  // POST /authentication
  void clear_requests();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The items of a comma-separated list, empty ones dropped (the standalone's arguments).
std::vector<std::string> comma_separated(std::string_view list);

// A deterministic alpha record as BRAIN lists it.
nlohmann::json make_alpha(const std::string& id, const std::string& date_created,
                          const std::string& code, double sharpe, double fitness, double turnover);

}  // namespace zyq::fake_brain
