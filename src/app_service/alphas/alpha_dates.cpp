#include "app_service/alphas/alpha_dates.h"

#include <cstdio>
#include <string>

namespace zyq::alphas {
namespace {

using namespace std::chrono;

// Reads exactly `n` ASCII digits at `pos`.
bool digits(std::string_view s, std::size_t& pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += n;
  out = v;
  return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

std::optional<sys_days> read_date(std::string_view s, std::size_t& pos) {
  int y, m, d;
  if (!digits(s, pos, 4, y) || !expect(s, pos, '-') || !digits(s, pos, 2, m) ||
      !expect(s, pos, '-') || !digits(s, pos, 2, d))
    return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  return sys_days{ymd};
}

std::optional<nanoseconds> read_time(std::string_view s, std::size_t& pos, bool allow_fraction) {
  int h, mi, se;
  if (!digits(s, pos, 2, h) || !expect(s, pos, ':') || !digits(s, pos, 2, mi) ||
      !expect(s, pos, ':') || !digits(s, pos, 2, se))
    return std::nullopt;
  // A leap second (60) is accepted as the last second of the minute.
  if (h > 23 || mi > 59 || se > 60) return std::nullopt;
  nanoseconds t = hours{h} + minutes{mi} + seconds{se == 60 ? 59 : se};
  if (allow_fraction && pos < s.size() && s[pos] == '.') {
    ++pos;
    std::int64_t frac = 0;
    int count = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (count < 9) {
        frac = frac * 10 + (s[pos] - '0');
        ++count;
      }
      ++pos;
    }
    if (count == 0) return std::nullopt;
    for (int i = count; i < 9; ++i) frac *= 10;
    t += nanoseconds{frac};
  }
  return t;
}

std::optional<minutes> read_offset(std::string_view s, std::size_t& pos, bool allow_z) {
  if (pos >= s.size()) return std::nullopt;
  if (allow_z && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
    return minutes{0};
  }
  const char sign = s[pos];
  if (sign != '+' && sign != '-') return std::nullopt;
  ++pos;
  int h, m;
  if (!digits(s, pos, 2, h) || !expect(s, pos, ':') || !digits(s, pos, 2, m)) return std::nullopt;
  if (h > 23 || m > 59) return std::nullopt;
  const minutes off = hours{h} + minutes{m};
  return sign == '-' ? -off : off;
}

}  // namespace

std::optional<sys_days> parse_alpha_date(std::string_view text) {
  std::size_t pos = 0;
  auto d = read_date(text, pos);
  if (!d || pos != text.size()) return std::nullopt;
  return d;
}

std::optional<Instant> parse_alpha_datetime(std::string_view text) {
  std::size_t pos = 0;
  auto d = read_date(text, pos);
  if (!d || !expect(text, pos, ' ')) return std::nullopt;
  auto t = read_time(text, pos, false);
  if (!t) return std::nullopt;
  auto off = read_offset(text, pos, false);
  if (!off || pos != text.size()) return std::nullopt;
  return Instant{*d} + *t - *off;
}

std::optional<Instant> parse_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  auto d = read_date(text, pos);
  if (!d || pos >= text.size()) return std::nullopt;
  const char sep = text[pos++];
  if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
  auto t = read_time(text, pos, true);
  if (!t) return std::nullopt;
  auto off = read_offset(text, pos, true);
  if (!off || pos != text.size()) return std::nullopt;
  return Instant{*d} + *t - *off;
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
