#pragma once
// The colour that the local library stores for an alpha, from its in-sample block:
// RED unless the qualified gate holds, then PURPLE, BLUE, GREEN or YELLOW by the
// first Sharpe/fitness tier met. GREEN and better are exactly the qualified alphas
// of the record form.

#include <string>

#include "app_service/alphas/qualified_rule.h"
#include "wqb/dto/alpha_item.h"

namespace zyq::alphas {

// The in-sample figures of a platform record (all absent without an `is` block).
InSampleFigures in_sample_figures(const AlphaItemDto& alpha);

// Record form of the qualified rule.
bool is_qualified_alpha(const AlphaItemDto& alpha);

std::string alpha_color_from_checks(const AlphaItemDto& alpha);

}  // namespace zyq::alphas
