#pragma once
// Times the system writes into its databases: UTC as RFC 3339, seconds always, the
// fraction only when non-zero and without trailing zeros, then "Z"
// (2026-05-08T03:04:05.25Z, 2026-05-08T03:04:05Z).

#include <string>

#include "base/clock.h"

namespace zyq {

std::string format_db_timestamp(Clock::TimePoint time);
// The current time of `clock` (the process clock by default).
std::string db_timestamp_now(const Clock& clock = default_clock());

}  // namespace zyq
