#pragma once
// Readers of the date texts that the alpha library meets: the front end's range
// bounds and BRAIN's creation timestamps.

#include <chrono>
#include <optional>
#include <string_view>

namespace zyq::alphas {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// "%Y-%m-%d" covering the whole text: four-digit year, two-digit month and day.
std::optional<std::chrono::sys_days> parse_alpha_date(std::string_view text);

// "%Y-%m-%d %H:%M:%S%:z" covering the whole text (blank between date and time, a
// signed hours-and-minutes offset with a colon).
std::optional<Instant> parse_alpha_datetime(std::string_view text);

// RFC 3339 ("T", "t" or a blank between date and time; optional fraction; "Z" or a
// signed offset).
std::optional<Instant> parse_rfc3339(std::string_view text);

// RFC 3339 with the offset written +00:00 and a fraction only when not zero
// (3, 6 or 9 digits): the form the synchronisation puts into queries and phase texts.
std::string format_offset_instant(Instant instant);

}  // namespace zyq::alphas
