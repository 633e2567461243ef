/*
 * Formats a clock time as UTC database text, whole seconds plus a nanosecond fraction trimmed of
 * trailing zeros.
 */
#include "storage/db/timestamp.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace zyq {

std::string format_db_timestamp(Clock::TimePoint time) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(time.time_since_epoch()).count();
  long long secs = ns / 1'000'000'000;
  long long frac = ns % 1'000'000'000;
  // Before the epoch the remainder is negative, so one second is borrowed: -0.25 s gives secs -1
  // and frac 750000000, keeping frac in 0..999999999.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  if (frac != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09lld", frac);
    std::string f = digits;
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  out += 'Z';
  return out;
}

std::string db_timestamp_now(const Clock& clock) { return format_db_timestamp(clock.now()); }

}  // namespace zyq
