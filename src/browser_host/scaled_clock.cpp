/*
 * Scales monotonic time up and waits down by one factor. With scale 0.1, a 1000 ms wait sleeps 100
 * ms of real time, and over that sleep steady_now advances 1000 ms.
 */
#include "browser_host/scaled_clock.h"

#include <cmath>
#include <cstdlib>

namespace zyq::browser_host {

std::chrono::milliseconds ScaledClock::steady_now() const {
  return std::chrono::milliseconds(static_cast<std::int64_t>(real_.steady_now().count() / scale_));
}

bool ScaledClock::sleep_for(Duration d, std::stop_token stop) {
  // The ceiling keeps a nonzero wait from rounding down to no sleep at all.
  auto scaled = std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(d.count() * scale_)));
  return real_.sleep_for(scaled, stop);
}

std::optional<double> parse_time_scale(const char* text) {
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(text, &end);
  // !(value > 0.0) also refuses NaN; trailing text or a text with no number is refused too.
  if (end == text || *end != '\0' || !(value > 0.0) || value > 1.0) return std::nullopt;
  return value;
}

}  // namespace zyq::browser_host
