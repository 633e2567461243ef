/*
 * Builds profit-and-loss bodies in a schema-and-array form and in an object-rows form with values
 * as text. It also builds cumulative daily series dated from 2024-01-01, submitted alphas,
 * submission checks and verdicts, and canned failing answers for the PnL endpoint. Every result is
 * a plain value; nothing here touches a FakeBrain.
 */
#include "fake_brain/library_content.h"

#include <cstdio>

namespace zyq::fake_brain {

using json = nlohmann::json;

namespace {

// %.17g keeps enough digits for the text to parse back to the same double.
std::string number_text(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace

json pnl_strict(const PnlRecords& records) {
  json rows = json::array();
  for (const auto& [date, value] : records) rows.push_back(json::array({date, value}));
  json schema{
      {"name", "pnl"},
      {"title", "PnL"},
      {"properties", json::array({{{"name", "date"}, {"title", "date"}, {"type", "string"}},
                                  {{"name", "pnl"}, {"title", "pnl"}, {"type", "number"}}})}};
  return json{{"schema", schema}, {"records", rows}};
}

json pnl_lenient(const PnlRecords& records) {
  json rows = json::array();
  for (const auto& [date, value] : records)
    rows.push_back({{"date", date}, {"pnl", number_text(value)}});
  return json{{"results", rows}};
}

// Gives days + 1 records, with day 0 holding 0. With days 2 the totals are 0, daily(1) and
// daily(1)+daily(2), dated 2024-01-01, -02 and -03.
PnlRecords pnl_from_daily(int days, double (*daily)(int)) {
  PnlRecords out;
  double total = 0;
  for (int i = 0; i <= days; ++i) {
    // Day 0 is the base every later day is differenced against.
    if (i > 0) total += daily(i);
    const int y = 2024, doy = i;  // 2024 is a leap year: 366 days
    static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int m = 0, d = doy;
    int year = y;
    // Walks the day index through the months. Index 31 passes January's 31 days and lands on
    // 2024-02-01; index 366 rolls over into 2025-01-01.
    while (d >= kMonthDays[m]) {
      d -= kMonthDays[m];
      if (++m == 12) {
        m = 0;
        ++year;
      }
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, m + 1, d + 1);
    out.emplace_back(buf, total);
  }
  return out;
}

json make_submitted_alpha(const std::string& id, const std::string& date_submitted,
                          const std::string& region) {
  // The id inside the comment gives each submitted alpha its own expression.
  json a = make_alpha(id, date_submitted, "rank(close) /* " + id + " */", 1.6, 1.2, 0.2);
  a["dateSubmitted"] = date_submitted;
  a["stage"] = "OS";
  a["status"] = "ACTIVE";
  a["settings"]["region"] = region;
  return a;
}

json make_check(const std::string& name, const std::string& result, json value, json limit) {
  return json{{"name", name}, {"result", result}, {"limit", limit}, {"value", value}};
}

CannedResponse submit_verdict(int status, json checks) {
  CannedResponse r;
  r.status = status;
  r.body = json{{"is", {{"checks", std::move(checks)}}}}.dump();
  return r;
}

CannedResponse pnl_not_found() {
  CannedResponse r;
  r.status = 404;
  r.body = R"({"detail":"Not found."})";
  return r;
}

CannedResponse pnl_not_json() {
  CannedResponse r;
  r.status = 200;
  r.body = "<html>maintenance</html>";
  r.content_type = "text/html";
  return r;
}

CannedResponse pnl_empty_body() {
  CannedResponse r;
  r.status = 200;
  // The body is whitespace only but still carries the default JSON content type.
  r.body = "   \n";
  return r;
}

}  // namespace zyq::fake_brain
