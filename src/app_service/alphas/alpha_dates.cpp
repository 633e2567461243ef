#include "app_service/alphas/alpha_dates.h"

#include <string>

#include "base/rfc3339.h"

namespace zyq::alphas {

using namespace std::chrono;

std::optional<sys_days> parse_alpha_date(std::string_view text) { return parse_date(text); }

std::optional<Instant> parse_alpha_datetime(std::string_view text) {
  return parse_instant(text, kBlankOffsetForm);
}

std::optional<Instant> parse_rfc3339(std::string_view text) {
  return parse_instant(text, kRfc3339OrBlankForm);
}

std::string format_offset_instant(Instant instant) {
  // Instants here come from four-digit-year texts or the clock: always in range.
  return format_rfc3339({instant, minutes{0}}, {false, false}).value_or("");
}

}  // namespace zyq::alphas
