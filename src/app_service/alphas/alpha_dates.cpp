#include "app_service/alphas/alpha_dates.h"

#include <cstdio>
#include <string>

#include "base/rfc3339.h"

namespace zyq::alphas {

using namespace std::chrono;

std::optional<sys_days> parse_alpha_date(std::string_view text) { return parse_date(text); }

std::optional<Instant> parse_alpha_datetime(std::string_view text) {
  constexpr DateTimeForm kForm{false, true, false, false, true};
  auto t = parse_date_time(text, kForm);
  if (!t) return std::nullopt;
  return t->utc;
}

std::optional<Instant> parse_rfc3339(std::string_view text) {
  constexpr DateTimeForm kForm{true, true, true, true, true};
  auto t = parse_date_time(text, kForm);
  if (!t) return std::nullopt;
  return t->utc;
}

std::string format_offset_instant(Instant instant) {
  const auto day = floor<days>(instant);
  const year_month_day ymd{day};
  const auto tod = instant - day;
  const auto h = duration_cast<hours>(tod);
  const auto m = duration_cast<minutes>(tod - h);
  const auto s = duration_cast<seconds>(tod - h - m);
  const auto ns = (tod - h - m - s).count();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(h.count()), static_cast<int>(m.count()),
                static_cast<int>(s.count()));
  std::string out = buf;
  if (ns != 0) {
    char frac[16];
    if (ns % 1'000'000 == 0) {
      std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(ns / 1'000'000));
    } else if (ns % 1'000 == 0) {
      std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(ns / 1'000));
    } else {
      std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(ns));
    }
    out += frac;
  }
  out += "+00:00";
  return out;
}

}  // namespace zyq::alphas
