#pragma once

#include <optional>
#include <string>

namespace zyq {

// "{} 秒", "{} 分 {} 秒" or "{} 小时 {} 分 {} 秒" for end minus start (RFC 3339 texts
// with offsets); nothing when either is absent or does not parse. A negative span is 0.
std::optional<std::string> elapsed_between(const std::optional<std::string>& start,
                                           const std::optional<std::string>& end);

}  // namespace zyq
