/*
 * Formats end minus start as whole seconds split into hours, minutes and seconds with Chinese
 * labels.
 */
#include "base/elapsed_time.h"

#include <chrono>
#include <cstdint>

#include "base/rfc3339.h"

namespace zyq {

std::optional<std::string> elapsed_between(const std::optional<std::string>& start,
                                           const std::optional<std::string>& end) {
  if (!start || !end) return std::nullopt;
  auto a = parse_instant(*start, kRfc3339AnySeparatorForm);
  auto b = parse_instant(*end, kRfc3339AnySeparatorForm);
  if (!a || !b) return std::nullopt;
  // Whole seconds of the exact difference: fractions are dropped after it, not before.
  std::int64_t total = std::chrono::floor<std::chrono::seconds>(*b - *a).count();
  // Example: 3725 s gives hours 1, minutes 2, seconds 5 and the three-part text. 65 s gives "1 分 5
  // 秒". A span of -0.5 s floors to -1 and is clamped to 0.
  if (total < 0) total = 0;
  const std::int64_t hours = total / 3600;
  const std::int64_t minutes = (total % 3600) / 60;
  const std::int64_t seconds = total % 60;
  if (total >= 3600)
    return std::to_string(hours) + " 小时 " + std::to_string(minutes) + " 分 " +
           std::to_string(seconds) + " 秒";
  if (total < 60) return std::to_string(seconds) + " 秒";
  return std::to_string(minutes) + " 分 " + std::to_string(seconds) + " 秒";
}

}  // namespace zyq
