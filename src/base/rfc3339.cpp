/*
 * Reads and writes RFC 3339 style date-times. parse_date_time moves one cursor through read_date,
 * the separator, read_time and read_offset, and the whole text must be consumed. DateTimeForm
 * flags choose which variants pass. The result keeps the UTC instant and the offset, and
 * format_rfc3339 writes the local time at that offset back out.
 */
#include "base/rfc3339.h"

#include <cstdio>

namespace zyq {
namespace {

using namespace std::chrono;

// Reads exactly `n` ASCII digits at `pos`.
bool digits(std::string_view s, std::size_t& pos, std::size_t n, int& out) {
  // Bounds and every character are checked before `pos` moves, so a failed read leaves the cursor
  // where it was.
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
  // The instant counts nanoseconds in 64 bits: only these years fit, with any offset.
  if (y < 1678 || y > 2261) return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  return sys_days{ymd};
}

std::optional<nanoseconds> read_time(std::string_view s, std::size_t& pos, DateTimeForm form) {
  int h, mi, se;
  if (!digits(s, pos, 2, h) || !expect(s, pos, ':') || !digits(s, pos, 2, mi) ||
      !expect(s, pos, ':') || !digits(s, pos, 2, se))
    return std::nullopt;
  // Second 60 passes the range check for leap seconds. Unless the leap flag is set, it counts as
  // second 59 and keeps its fraction.
  if (h > 23 || mi > 59 || se > 60) return std::nullopt;
  const nanoseconds minute = hours{h} + minutes{mi};
  nanoseconds t = minute + seconds{se == 60 ? 59 : se};
  if (form.fraction && pos < s.size() && s[pos] == '.') {
    ++pos;
    std::int64_t frac = 0;
    int count = 0;
    // Digits past the ninth are consumed but dropped, which truncates to nanoseconds. For example,
    // ".5" gives count 1 and is scaled by 10^8 to 500000000 ns.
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
  // Example: 23:59:60.7 becomes 23:59:59.999999999 with the fraction discarded, so it still sorts
  // before the next minute starts.
  if (se == 60 && form.leap_second_last_nanosecond) t = minute + minutes{1} - nanoseconds{1};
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

std::optional<OffsetDateTime> parse_date_time(std::string_view text, DateTimeForm form) {
  std::size_t pos = 0;
  auto d = read_date(text, pos);
  if (!d || pos >= text.size()) return std::nullopt;
  const char sep = text[pos++];
  const bool sep_ok = ((sep == 'T' || sep == 't') && form.t_separator) ||
                      (sep == ' ' && form.blank_separator) ||
                      (static_cast<unsigned char>(sep) < 0x80 && form.any_ascii_separator);
  if (!sep_ok) return std::nullopt;
  auto t = read_time(text, pos, form);
  if (!t) return std::nullopt;
  minutes offset{0};
  // Without require_offset, a text that ends after the time is UTC. Any trailing characters must
  // still form a complete offset.
  if (pos < text.size() || form.require_offset) {
    auto off = read_offset(text, pos, form.z_offset);
    if (!off || pos != text.size()) return std::nullopt;
    offset = *off;
  }
  // The offset is subtracted to get UTC: "10:00:00+02:00" gives 08:00:00 UTC with an offset of
  // +120 minutes.
  return OffsetDateTime{sys_time<nanoseconds>{*d} + *t - offset, offset};
}

std::optional<UtcInstant> parse_instant(std::string_view text, DateTimeForm form) {
  auto t = parse_date_time(text, form);
  if (!t) return std::nullopt;
  return t->utc;
}

std::optional<sys_days> parse_date(std::string_view text) {
  std::size_t pos = 0;
  auto d = read_date(text, pos);
  if (!d || pos != text.size()) return std::nullopt;
  return d;
}

std::optional<std::string> format_rfc3339(const OffsetDateTime& time, DateTimeWriting writing) {
  // floor<days> rounds toward negative infinity, so the time of day is never negative, even before
  // the epoch.
  const auto local = time.utc + time.offset;
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const int y = static_cast<int>(ymd.year());
  if (y < 0 || y > 9999) return std::nullopt;
  const auto tod = local - day;
  const auto h = duration_cast<hours>(tod);
  const auto m = duration_cast<minutes>(tod - h);
  const auto s = duration_cast<seconds>(tod - h - m);
  long long ns = (tod - h - m - s).count();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", y,
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(h.count()), static_cast<int>(m.count()),
                static_cast<int>(s.count()));
  std::string out = buf;
  if (ns != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09lld", ns);
    std::string f = frac;
    // Example for 500000000 ns: trimmed gives ".5". Otherwise "000" groups are cut while more than
    // three digits remain, so ".500000000" becomes ".500000" and then ".500".
    if (writing.trimmed_fraction) {
      while (f.back() == '0') f.pop_back();
    } else {
      while (f.size() > 4 && f.compare(f.size() - 3, 3, "000") == 0) f.resize(f.size() - 3);
    }
    out += f;
  }
  if (time.offset.count() == 0) {
    out += writing.z_for_zero_offset ? "Z" : "+00:00";
  } else {
    const long long total = time.offset.count();
    const long long a = total < 0 ? -total : total;
    // An offset of -330 minutes is written "-05:30".
    std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", total < 0 ? '-' : '+', a / 60, a % 60);
    out += buf;
  }
  return out;
}

}  // namespace zyq
