#pragma once
// A clock whose waits run faster by a factor (ZYQ_TEST_TIME_SCALE of the browser host, so
// that end-to-end tests need not wait real pacing intervals). Wall-clock time stays real;
// monotonic time runs at the same speed as the waits, so elapsed-time checks stay consistent.

#include <optional>
#include <string_view>

#include "base/clock.h"

namespace zyq::browser_host {

class ScaledClock final : public Clock {
public:
  explicit ScaledClock(double scale) : scale_(scale) {}
  TimePoint now() const override { return real_.now(); }
  std::chrono::milliseconds steady_now() const override;
  bool sleep_for(Duration d, std::stop_token stop = {}) override;

private:
  double scale_;
  SystemClock real_;
};

// A factor in (0, 1] from the text, or none (then the host uses the real clock).
std::optional<double> parse_time_scale(const char* text);

}  // namespace zyq::browser_host
