/*
 * Derives an alpha's stored colour from its in-sample block. in_sample_figures copies Sharpe,
 * fitness and turnover and flags any blocking check, and alpha_color_from_checks turns those
 * figures into a colour: RED when the gate fails, else the first tier met.
 */
#include "app_service/alphas/alpha_color.h"

namespace zyq::alphas {
namespace {

struct Tier {
  double min_sharpe;
  double min_fitness;
  const char* color;
};

// Tiers run from strictest to loosest, and the first one whose two minimums are both met wins. For
// example, Sharpe 1.8 and fitness 1.2 miss PURPLE, miss BLUE on fitness (1.2 < 1.5) and meet
// GREEN.
constexpr Tier kTiers[] = {
    {2.25, 2.0, "PURPLE"},
    {1.75, 1.5, "BLUE"},
    {1.25, 1.0, "GREEN"},
    {1.0, 0.8, "YELLOW"},
};

}  // namespace

InSampleFigures in_sample_figures(const AlphaItemDto& alpha) {
  InSampleFigures f;
  if (!alpha.is) return f;
  f.sharpe = alpha.is->sharpe;
  f.fitness = alpha.is->fitness;
  f.turnover = alpha.is->turnover;
  // One blocking check is enough to set the flag, so the scan stops at the first one.
  for (const auto& check : alpha.is->checks) {
    if (check_blocks(check.name, check.result)) {
      f.has_blocking_check = true;
      break;
    }
  }
  return f;
}

bool is_qualified_alpha(const AlphaItemDto& alpha) { return is_qualified_figures(in_sample_figures(alpha)); }

std::string alpha_color_from_checks(const AlphaItemDto& alpha) {
  const InSampleFigures f = in_sample_figures(alpha);
  if (!passes_in_sample_gate(f)) return "RED";
  for (const Tier& tier : kTiers) {
    // A pass requires both figures to reach the tier's minimums.
    if (*f.sharpe >= tier.min_sharpe && *f.fitness >= tier.min_fitness) return tier.color;
  }
  return "RED";
}

}  // namespace zyq::alphas
