/*
 * Builds and caches each alpha's daily profit-and-loss series. BRAIN's cumulative points become a
 * series of day-to-day changes over the last four years, fetched with pacing and retries and
 * stored as compact JSON in alpha_pnl_series_cache. get_or_fetch_pnl_series ties this together. A
 * cached series that reads and is not empty is used. Otherwise fetch_alpha_pnl_series retries
 * until build_pnl_series yields a non-empty series, which is then saved. Each request runs between
 * pace and mark_finished on the shared gate, so fetches sharing a gate start at least
 * kPnlRequestSpacing after the previous one ended.
 */
#include "app_service/alphas/pnl_series.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app_service/alphas/alpha_dates.h"
#include "json/writer.h"
#include "storage/db/timestamp.h"

namespace zyq::alphas {
namespace {

using namespace std::chrono;

// Empty bodies and empty series are counted separately, each allowed this many attempts; every
// other fetch error counts against kFailureAttempts.
constexpr int kEmptyAttempts = 10;
constexpr int kFailureAttempts = 3;
constexpr milliseconds kEmptyWait{3000};
constexpr milliseconds kFailureWait{2000};
constexpr const char* kStopped = "profit-and-loss fetch stopped";

// Day number since 1970-01-01 to YYYY-MM-DD: day 0 gives 1970-01-01 and day 19724 gives
// 2024-01-02.
std::string day_text(std::int32_t day) {
  const year_month_day ymd{sys_days{days{day}}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

// The parsed date's count since the epoch becomes the stored day number; text that
// parse_alpha_date rejects is an error naming that text.
Result<std::int32_t> read_day(const std::string& text) {
  auto d = parse_alpha_date(text);
  if (!d) return make_error("invalid pnl date `" + text + "`, expected YYYY-MM-DD");
  return static_cast<std::int32_t>(d->time_since_epoch().count());
}

// Four years before `day`, the day lowered to the month's last when it does not exist.
std::int32_t four_years_before(std::int32_t day) {
  // Subtracting years keeps month and day, so only 29 February can land on a missing date:
  // 2104-02-29 gives 2100-02-29, which is not valid and becomes 2100-02-28.
  const year_month_day ymd{sys_days{days{day}}};
  year_month_day back = ymd - years{4};
  if (!back.ok())
    back = year_month_day{year_month_day_last{back.year(), month_day_last{back.month()}}};
  return static_cast<std::int32_t>(sys_days{back}.time_since_epoch().count());
}

// Sleeps until the gate allows the next request; false when stopped meanwhile.
bool pace(PnlFetchPacing& p) {
  // The gate is read under its mutex but the sleep happens after the lock is released, so other
  // fetchers are not held up; with 300 ms passed since the last request ended, the wait is 700 ms.
  milliseconds wait{0};
  {
    std::lock_guard lock(p.gate.mutex);
    if (p.gate.last_finished) {
      const milliseconds passed = p.clock.steady_now() - *p.gate.last_finished;
      if (passed < kPnlRequestSpacing) wait = kPnlRequestSpacing - passed;
    }
  }
  if (wait.count() > 0 && !p.clock.sleep_for(wait, p.stop)) return false;
  return !p.stop.stop_requested();
}

void mark_finished(PnlFetchPacing& p) {
  std::lock_guard lock(p.gate.mutex);
  // Called after every request, failed or not, so spacing counts from the end of the last attempt.
  p.gate.last_finished = p.clock.steady_now();
}

}  // namespace

// Points lacking a date or a value are dropped, and the stable sort keeps input order among equal
// dates. Each entry is the change from its predecessor, so the loop starts at the second point and
// a single point gives an empty series: values 10, 12.5, 11 on three successive days give 2.5 and
// -1.5 on the last two.
Result<PnlSeries> build_pnl_series(const std::vector<PnlPoint>& records) {
  struct Kept {
    std::int32_t day;
    double value;
  };
  std::vector<Kept> kept;
  kept.reserve(records.size());
  for (const auto& r : records) {
    if (!r.date || !r.value) continue;
    ZYQ_TRY(std::int32_t day, read_day(*r.date));
    kept.push_back({day, *r.value});
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Kept& a, const Kept& b) { return a.day < b.day; });
  PnlSeries series;
  if (kept.empty()) return series;
  // A day equal to the cutoff is dropped, but the point just before the first kept day still
  // serves as its baseline.
  const std::int32_t cutoff = four_years_before(kept.back().day);
  for (std::size_t i = 1; i < kept.size(); ++i) {
    if (kept[i].day <= cutoff) continue;
    const double diff = kept[i].value - kept[i - 1].value;
    // Equal dates are neighbours after the sort: the later record's entry replaces.
    if (!series.days.empty() && series.days.back() == kept[i].day) {
      series.values.back() = diff;
    } else {
      series.days.push_back(kept[i].day);
      series.values.push_back(diff);
    }
  }
  return series;
}

Result<PnlSeries> fetch_alpha_pnl_series(const BrainClient& client, PnlFetchPacing pacing,
                                         const std::string& alpha_id) {
  int empty_bodies = 0, failures = 0, empty_series = 0;
  while (true) {
    if (!pace(pacing)) return make_error(kStopped);
    auto attempt = fetch_alpha_pnl_recordset(client, alpha_id);
    mark_finished(pacing);
    milliseconds wait{0};
    if (auto* err = std::get_if<AlphaPnlFetchError>(&attempt)) {
      if (err->kind == AlphaPnlFetchErrorKind::EmptyBody) {
        if (++empty_bodies >= kEmptyAttempts) return make_error(err->display());
        wait = kEmptyWait;
      } else {
        // The third ordinary failure returns that attempt's error chain; empty bodies never count
        // toward this limit.
        if (++failures >= kFailureAttempts) return err->chain;
        wait = kFailureWait;
      }
    } else {
      // An unreadable date returns here at once without retrying, while a series that comes out
      // empty is retried like an empty body.
      ZYQ_TRY(PnlSeries series, build_pnl_series(std::get<PnlRecordset>(attempt).points));
      if (!series.empty()) return series;
      if (++empty_series >= kEmptyAttempts)
        return make_error("alpha pnl series is empty after processing");
      wait = kEmptyWait;
    }
    // This retry wait comes on top of the spacing the next pace call applies.
    if (!pacing.clock.sleep_for(wait, pacing.stop)) return make_error(kStopped);
  }
}

std::string pnl_series_json(const PnlSeries& series) {
  std::string out = "[";
  for (std::size_t i = 0; i < series.size(); ++i) {
    if (i) out += ',';
    out += "[\"";
    out += day_text(series.days[i]);
    out += "\",";
    json::write_double(out, series.values[i]);
    out += ']';
  }
  out += ']';
  return out;
}

// A missing row gives an empty optional, distinct from a stored empty list. Every pair's shape is
// checked here, but date texts are only read later by series_from_rows.
Result<std::optional<std::vector<std::pair<std::string, double>>>> read_cached_pnl_series(
    const BoundWorkspace& ws, const std::string& alpha_id) {
  using Rows = std::vector<std::pair<std::string, double>>;
  ZYQ_TRY(auto db, ws.open());
  ZYQ_TRY(auto stmt,
          db.prepare("SELECT series_json FROM alpha_pnl_series_cache WHERE alpha_id = ?1"));
  stmt.bind_text(1, alpha_id);
  ZYQ_TRY(bool row, stmt.step());
  if (!row) return std::optional<Rows>{};
  ZYQ_TRY(auto root, json::parse_json(stmt.text(0)));
  const auto bad = [&] {
    return make_error("cached pnl series of " + alpha_id + " is not a list of [date, value] pairs");
  };
  if (!root.is_array()) return bad();
  Rows rows;
  rows.reserve(root.size());
  for (const auto& pair : root) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_number())
      return bad();
    rows.emplace_back(pair[0].get<std::string>(), pair[1].get<double>());
  }
  return std::optional<Rows>{std::move(rows)};
}

// One row per alpha: a second save replaces the whole series and its processed_at time.
Status save_pnl_series_cache(const BoundWorkspace& ws, const std::string& alpha_id,
                             const PnlSeries& series, const Clock& clock) {
  ZYQ_TRY(auto db, ws.open());
  ZYQ_TRY(
      auto stmt,
      db.prepare(
          "\n            INSERT INTO alpha_pnl_series_cache(alpha_id, series_json, processed_at)\n"
          "            VALUES(?1, ?2, ?3)\n"
          "            ON CONFLICT(alpha_id) DO UPDATE SET\n"
          "                series_json = excluded.series_json,\n"
          "                processed_at = excluded.processed_at\n            "));
  stmt.bind_text(1, alpha_id)
      .bind_text(2, pnl_series_json(series))
      .bind_text(3, db_timestamp_now(clock));
  return stmt.run();
}

// Values are taken as stored, already changes per day, and are not differenced again.
Result<PnlSeries> series_from_rows(const std::vector<std::pair<std::string, double>>& rows) {
  std::vector<std::pair<std::int32_t, double>> days;
  days.reserve(rows.size());
  for (const auto& [text, value] : rows) {
    ZYQ_TRY(std::int32_t day, read_day(text));
    days.emplace_back(day, value);
  }
  // Stored ascending already; a stable sort keeps "a later equal date replaces" exact
  // for rows written by hand.
  std::stable_sort(days.begin(), days.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  PnlSeries series;
  for (const auto& [day, value] : days) {
    if (!series.days.empty() && series.days.back() == day) {
      series.values.back() = value;
    } else {
      series.days.push_back(day);
      series.values.push_back(value);
    }
  }
  return series;
}

// A cached series that reads but is empty falls through to a fresh fetch. A failed save after a
// successful fetch is returned as an error, not as the series.
Result<std::variant<PnlSeries, PnlSeriesFailure>> get_or_fetch_pnl_series(
    const BoundWorkspace& ws, const BrainClient& client, PnlFetchPacing pacing,
    const std::string& alpha_id) {
  using Got = std::variant<PnlSeries, PnlSeriesFailure>;
  ZYQ_TRY(auto cached, read_cached_pnl_series(ws, alpha_id));
  if (cached) {
    auto series = series_from_rows(*cached);
    if (!series.ok())
      return Got{
          PnlSeriesFailure{PnlSeriesFailure::Cause::unreadable_cache, std::move(series).error()}};
    if (!series->empty()) return Got{std::move(series).value()};
  }
  auto fetched = fetch_alpha_pnl_series(client, pacing, alpha_id);
  if (!fetched.ok())
    return Got{PnlSeriesFailure{PnlSeriesFailure::Cause::fetch_failed, std::move(fetched).error()}};
  ZYQ_TRY_STATUS(save_pnl_series_cache(ws, alpha_id, *fetched, pacing.clock));
  return Got{std::move(fetched).value()};
}

}  // namespace zyq::alphas
