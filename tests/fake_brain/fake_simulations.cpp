/*
 * Implements the out-of-line helpers of FakeSimulations: parsing a named list of simulation ends,
 * mapping an end to its status and message, spending an alpha's scripted failures, counting
 * accepted POSTs, and building the alpha a finished simulation names. post calls count_post before
 * storing the new simulation, and poll calls make_alpha_of when it finishes one.
 */
#include "fake_brain/fake_simulations.h"

#include <algorithm>

#include "fake_brain/fake_brain.h"

namespace zyq::fake_brain {

// An empty list gives an empty vector, which leaves every simulation complete. A single unknown
// item, as in "complete,oops", rejects the whole list.
std::optional<std::vector<SimulationEnd>> simulation_ends_named(std::string_view list) {
  std::vector<SimulationEnd> ends;
  for (const std::string& name : comma_separated(list)) {
    if (name == "complete")
      ends.push_back(SimulationEnd::kComplete);
    else if (name == "error")
      ends.push_back(SimulationEnd::kError);
    else if (name == "warning")
      ends.push_back(SimulationEnd::kWarning);
    else if (name == "warning-alpha")
      ends.push_back(SimulationEnd::kWarningWithAlpha);
    else
      return std::nullopt;
  }
  return ends;
}

const char* FakeSimulations::status_of(SimulationEnd end) {
  switch (end) {
    case SimulationEnd::kError:
      return "ERROR";
    case SimulationEnd::kWarning:
    case SimulationEnd::kWarningWithAlpha:
      return "WARNING";
    case SimulationEnd::kComplete:
      break;
  }
  return "COMPLETE";
}

// The result is returned by reference, so kComplete needs a static empty optional that outlives
// the call. Both warning ends share warning_message.
const std::optional<std::string>& FakeSimulations::message_of(SimulationEnd end) const {
  static const std::optional<std::string> none;
  if (end == SimulationEnd::kError) return error_message;
  if (end == SimulationEnd::kComplete) return none;
  return warning_message;
}

// A positive count fails and is decremented, so 2 fails twice and then lets calls through. A count
// of -1 is never decremented and fails forever. Alphas that no simulation made never fail.
bool FakeSimulations::spend(const std::string& alpha_id, bool patch) {
  auto it = made_alphas_.find(alpha_id);
  if (it == made_alphas_.end()) return false;
  int& left = patch ? it->second.patch : it->second.detail;
  if (left == 0) return false;
  if (left > 0) --left;
  return true;
}

void FakeSimulations::count_post(const FakeSimulation& sim) {
  const std::string expression = sim.request["regular"].get<std::string>();
  ++stats_.accepted;
  int& posts = stats_.posts_by_expression[expression];
  if (posts > 0) ++stats_.duplicate_posts;
  if (finished_expressions_.count(expression)) ++stats_.posts_after_finish;
  ++posts;
  // Counted with this one already in flight.
  int mine = 1;
  // The new simulation is not yet in sims_, so this loop counts only the others of the same user.
  for (const auto& [_, s] : sims_)
    if (!s.done && s.user_id == sim.user_id) ++mine;
  stats_.peak_in_flight = std::max(stats_.peak_in_flight, mine);
}

nlohmann::json FakeSimulations::make_alpha_of(const FakeSimulation& sim) const {
  nlohmann::json alpha =
      make_alpha(sim.alpha_id, "2026-12-01T10:00:00-05:00",
                 sim.request["regular"].get<std::string>(), sharpe, fitness, turnover);
  if (sim.request.contains("settings") && sim.request["settings"].is_object())
    for (auto& [k, v] : sim.request["settings"].items()) alpha["settings"][k] = v;
  return alpha;
}

}  // namespace zyq::fake_brain
