#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zyq {

// An instant as whole seconds since the epoch plus nanoseconds; ordered in time.
struct Rfc3339Instant {
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;
  auto operator<=>(const Rfc3339Instant&) const = default;
};

// The instant of an RFC 3339 text (offsets applied); nothing when it does not parse.
std::optional<Rfc3339Instant> parse_rfc3339_instant(std::string_view text);

// "{} 秒", "{} 分 {} 秒" or "{} 小时 {} 分 {} 秒" for end minus start (RFC 3339 texts
// with offsets); nothing when either is absent or does not parse. A negative span is 0.
std::optional<std::string> elapsed_between(const std::optional<std::string>& start,
                                           const std::optional<std::string>& end);

}  // namespace zyq
