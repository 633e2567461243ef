#include "fake_brain/stats_library.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace zyq::fake_brain {
namespace {

using nlohmann::json;

// `at` written as local time of a fixed UTC offset, as BRAIN writes its dates.
std::string rfc3339_at_offset(std::chrono::system_clock::time_point at, int offset_hours) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at) + offset_hours * 3600;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:00", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                offset_hours < 0 ? '-' : '+', offset_hours < 0 ? -offset_hours : offset_hours);
  return buf;
}

struct Entry {
  const char* id;
  double sharpe, fitness, turnover;
  const char* grade;
  const char* tag;
  std::chrono::hours age;
  int offset_hours;
  bool submitted = false;
  bool self_correlation_failed = false;
};

}  // namespace

void seed_stats_library(FakeBrain& brain, std::chrono::system_clock::time_point now) {
  using std::chrono::hours;
  // Counts the statistics page shows for these (see tests/e2e/flows/stats.test.mjs):
  // 9 alphas, 6 qualified, 5 in the pool, 1 submitted, 4 created in the last 7 days.
  const Entry entries[] = {
      {"S00001", 2.5, 2.1, 0.10, "SPECTACULAR", "pv1_usa_1step", hours(24), -5},
      {"S00002", 1.8, 1.6, 0.20, "EXCELLENT", "pv1_usa_1step", hours(48), -5},
      {"S00003", 1.4, 1.1, 0.30, "GOOD", "fundamental6_usa_1step", hours(72), -4, true},
      {"S00004", 1.3, 1.05, 0.05, "GOOD", "analyst4_step2", hours(240), -5},
      {"S00005", 0.8, 0.6, 0.20, "AVERAGE", "pv1_usa_1step", hours(480), -5},
      {"S00006", 1.5, 1.2, 0.80, "INFERIOR", "pv1_usa_1step", hours(720), -5},
      // A grade that is markup: shown as text, never as HTML.
      {"S00007", 0.5, 0.3, 0.004, "<i>x</i>", "other", hours(960), -5},
      // Inside the 7 days, though its local text reads earlier than the cutoff's.
      {"S00008", 1.6, 1.3, 0.15, "GOOD", "analyst4_step2", hours(24 * 7 - 1), -5, false, true},
      // Outside the 7 days, though its local text reads later than the cutoff's.
      {"S00009", 1.3, 1.1, 0.20, "AVERAGE", "fundamental6_usa_1step", hours(24 * 7 + 2), 8},
  };
  brain.clear_alphas();
  int window = 5;
  for (const Entry& e : entries) {
    const std::string created = rfc3339_at_offset(now - e.age, e.offset_hours);
    const std::string code = "rank(ts_mean(close, " + std::to_string(window++) + "))";
    json alpha = make_alpha(e.id, created, code, e.sharpe, e.fitness, e.turnover);
    alpha["grade"] = e.grade;
    alpha["tags"] = json::array({e.tag});
    if (e.submitted) {
      alpha["dateSubmitted"] = rfc3339_at_offset(now - e.age + hours(1), e.offset_hours);
      alpha["status"] = "ACTIVE";
      alpha["stage"] = "OS";
    }
    if (e.self_correlation_failed) {
      for (auto& check : alpha["is"]["checks"])
        if (check["name"] == "SELF_CORRELATION") check["result"] = "FAIL";
    }
    brain.add_alpha(std::move(alpha));
  }
}

}  // namespace zyq::fake_brain
