#include "fake_brain/fake_simulations.h"

#include <algorithm>

#include "fake_brain/fake_brain.h"

namespace zyq::fake_brain {

void FakeSimulations::count_post(const FakeSimulation& sim) {
  const std::string expression = sim.request["regular"].get<std::string>();
  ++stats_.accepted;
  int& posts = stats_.posts_by_expression[expression];
  if (posts > 0) ++stats_.duplicate_posts;
  if (finished_expressions_.count(expression)) ++stats_.posts_after_finish;
  ++posts;
  // Counted with this one already in flight.
  int mine = 1;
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
