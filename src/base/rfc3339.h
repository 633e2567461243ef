#pragma once
// Date-time texts of the RFC 3339 family that keep their own offset, and their writing.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zyq {

using UtcInstant = std::chrono::sys_time<std::chrono::nanoseconds>;

struct OffsetDateTime {
  UtcInstant utc;
  std::chrono::minutes offset{0};
};

// Which variants of "YYYY-MM-DD<sep>HH:MM:SS[.frac]<offset>" a reader accepts. The offset
// is "Z"/"z" (when allowed) or a signed "HH:MM"; without `require_offset` a text that
// ends after the time is UTC.
struct DateTimeForm {
  bool t_separator = true;  // "T" or "t"
  bool blank_separator = false;
  bool any_ascii_separator = false;  // any one ASCII byte, the two above included
  bool fraction = true;
  bool z_offset = true;
  bool require_offset = true;
  // Second 60 reads as the minute's last nanosecond, its fraction dropped, so a leap
  // second never sorts before the second ahead of it; else as second 59 with the fraction.
  bool leap_second_last_nanosecond = false;
};

inline constexpr DateTimeForm kRfc3339Form{};
// As kRfc3339Form, and a blank may stand for the "T".
inline constexpr DateTimeForm kRfc3339OrBlankForm{.blank_separator = true};
// "YYYY-MM-DD HH:MM:SS", taken as UTC.
inline constexpr DateTimeForm kBlankUtcForm{.t_separator = false,
                                            .blank_separator = true,
                                            .fraction = false,
                                            .z_offset = false,
                                            .require_offset = false};
// The system's own timestamps as elapsed times and the run order read them back: as
// kRfc3339Form with any ASCII byte between date and time, a leap second at its end.
inline constexpr DateTimeForm kRfc3339AnySeparatorForm{.any_ascii_separator = true,
                                                       .leap_second_last_nanosecond = true};
// "YYYY-MM-DD HH:MM:SS+HH:MM": a blank, whole seconds and a signed offset.
inline constexpr DateTimeForm kBlankOffsetForm{
    .t_separator = false, .blank_separator = true, .fraction = false, .z_offset = false};

// The whole text in `form`, or nullopt.
std::optional<OffsetDateTime> parse_date_time(std::string_view text,
                                              DateTimeForm form = kRfc3339Form);
// The same reading, its instant alone.
std::optional<UtcInstant> parse_instant(std::string_view text, DateTimeForm form = kRfc3339Form);
// "YYYY-MM-DD" covering the whole text.
std::optional<std::chrono::sys_days> parse_date(std::string_view text);

// How a writer spells the fraction and a zero offset.
struct DateTimeWriting {
  bool trimmed_fraction = true;   // else 3, 6 or 9 digits, whichever holds it exactly
  bool z_for_zero_offset = true;  // else "+00:00"
};

// The local time at `offset`: "YYYY-MM-DDTHH:MM:SS", then "." and the fraction when not
// zero, then "Z" (or "+00:00") for a zero offset, else "+HH:MM" or "-HH:MM". Fails
// (nullopt) for a local year outside 0..9999.
std::optional<std::string> format_rfc3339(const OffsetDateTime& time, DateTimeWriting writing = {});

}  // namespace zyq
