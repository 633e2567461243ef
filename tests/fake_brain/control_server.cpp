/*
 * Runs a second HTTP server that turns POST commands into settings on a FakeBrain and answers 204,
 * or 400 with a plain-text reason. start registers the routes, binds a free port on the given host
 * and serves from a background thread, returning once the server runs; the destructor stops the
 * server and joins that thread. The heap State holds the brain reference, server, thread, host and
 * bound port, and base_url reads the host and port that start stored.
 */
#include "fake_brain/control_server.h"

#include <httplib.h>

#include <optional>
#include <thread>

namespace zyq::fake_brain {

namespace {

// Gives nullopt when the parameter is absent or stoi throws on text that is not a number or is out
// of int range; stoi reads a leading number, so "3x" gives 3.
std::optional<int> int_param(const httplib::Request& req, const char* key) {
  if (!req.has_param(key)) return std::nullopt;
  try {
    return std::stoi(req.get_param_value(key));
  } catch (...) {
    return std::nullopt;
  }
}

// Handlers return this call's void result to end at once.
void refuse(httplib::Response& res, const std::string& reason) {
  res.status = 400;
  res.set_content(reason, "text/plain");
}

}  // namespace

struct ControlServer::State {
  explicit State(FakeBrain& b) : brain(b) {}
  FakeBrain& brain;
  httplib::Server server;
  std::thread thread;
  std::string host;
  int port = 0;
};

ControlServer::ControlServer(FakeBrain& brain) : state_(std::make_unique<State>(brain)) {}

ControlServer::~ControlServer() {
  // Stop comes before join because the listening thread only returns once the server stops.
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

Status ControlServer::start(const std::string& host) {
  State& s = *state_;
  FakeBrain& brain = s.brain;
  s.server.Post("/face-required", [&brain](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_param("user")) return refuse(res, "missing user");
    // "on" defaults to 1 when absent or not a number, and any nonzero value switches the check on.
    brain.set_face_required(req.get_param_value("user"), int_param(req, "on").value_or(1) != 0);
    res.status = 204;
  });
  s.server.Post("/expire-sessions", [&brain](const httplib::Request&, httplib::Response& res) {
    brain.expire_all_sessions();
    res.status = 204;
  });
  s.server.Post("/rate-limit", [&brain](const httplib::Request& req, httplib::Response& res) {
    const auto limit = int_param(req, "limit"), remaining = int_param(req, "remaining"),
               reset = int_param(req, "reset");
    if (!limit || !remaining || !reset) return refuse(res, "limit, remaining and reset are needed");
    brain.set_rate_limit_headers(*limit, *remaining, *reset);
    res.status = 204;
  });
  s.server.Post("/simulation-ends", [&brain](const httplib::Request& req, httplib::Response& res) {
    // A missing cycle reads as an empty string, and simulation_ends_named alone decides whether
    // the list is valid.
    auto ends = simulation_ends_named(req.get_param_value("cycle"));
    if (!ends) return refuse(res, "cycle lists complete, error, warning and warning-alpha");
    brain.script_simulations([&](FakeSimulations& sims) { sims.end_cycle = std::move(*ends); });
    res.status = 204;
  });
  // A count of the simulations' script; `least` -1 where -1 means for good.
  const auto count_route = [&s, &brain](const char* path, int FakeSimulations::*member, int least) {
    s.server.Post(path,
                  [&brain, member, least](const httplib::Request& req, httplib::Response& res) {
                    const auto n = int_param(req, "n");
                    if (!n || *n < least) return refuse(res, "n must be a count");
                    brain.script_simulations([&](FakeSimulations& sims) { sims.*member = *n; });
                    res.status = 204;
                  });
  };
  count_route("/simulation-progress-polls", &FakeSimulations::progress_polls, 0);
  count_route("/alpha-less-polls", &FakeSimulations::alpha_less_polls, 0);
  count_route("/alpha-detail-failures", &FakeSimulations::alpha_detail_failures, -1);
  count_route("/patch-failures", &FakeSimulations::patch_failures, -1);
  s.host = host;
  // Gives the port it chose, or a value of zero or less when binding failed.
  s.port = s.server.bind_to_any_port(host);
  if (s.port <= 0) return make_error("fake brain control could not bind " + host);
  // The thread holds State by reference, and start then spins until the server runs, so a request
  // sent right after start returns finds it listening.
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  while (!s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return ok_status();
}

std::string ControlServer::base_url() const {
  return "http://" + state_->host + ":" + std::to_string(state_->port);
}

}  // namespace zyq::fake_brain
