#pragma once
// Daily profit-and-loss series of alphas: fetched from BRAIN's cumulative record set
// (paced, with retries), differenced into one value per calendar day over at most the
// last four years, and kept in `alpha_pnl_series_cache` so each alpha is fetched once.

#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app_service/alphas/bound_workspace.h"
#include "base/clock.h"
#include "base/result.h"
#include "json/value.h"
#include "wqb/client/brain_client.h"
#include "wqb/client/pnl_recordset.h"

namespace zyq::alphas {

// Ascending, one value per day; days counted from 1970-01-01. Kept as two parallel
// vectors so the correlation's merge join walks plain arrays.
struct PnlSeries {
  std::vector<std::int32_t> days;
  std::vector<double> values;

  std::size_t size() const { return days.size(); }
  bool empty() const { return days.empty(); }
};

// The end of the last profit-and-loss request through this gate. All fetches that share
// a gate start at least kPnlRequestSpacing after the previous one ended.
struct PnlRequestGate {
  std::mutex mutex;
  std::optional<std::chrono::milliseconds> last_finished;  // Clock::steady_now()
};

inline constexpr std::chrono::milliseconds kPnlRequestSpacing{1000};

// The record set's points (wqb/client/pnl_recordset.h reads both of BRAIN's forms) to
// the daily series; a date that does not read fails.
Result<PnlSeries> build_pnl_series(const std::vector<PnlPoint>& records);

// What a fetch waits on and can be stopped by.
struct PnlFetchPacing {
  Clock& clock;
  PnlRequestGate& gate;
  std::stop_token stop;
};

// Paced attempts: up to 10 empty bodies or empty series (3 s apart) and 3 other
// failures (2 s apart); a date that does not read fails at once.
Result<PnlSeries> fetch_alpha_pnl_series(const BrainClient& client, PnlFetchPacing pacing,
                                         const std::string& alpha_id);

// The stored form: [["2024-01-02",12.5],...], compact.
std::string pnl_series_json(const PnlSeries& series);

// The cached rows of an alpha in stored order; none without a row.
Result<std::optional<std::vector<std::pair<std::string, double>>>> read_cached_pnl_series(
    const BoundWorkspace& ws, const std::string& alpha_id);
Status save_pnl_series_cache(const BoundWorkspace& ws, const std::string& alpha_id,
                             const PnlSeries& series, const Clock& clock);

// Cached rows to a series (a later equal date replaces an earlier one).
Result<PnlSeries> series_from_rows(const std::vector<std::pair<std::string, double>>& rows);

// Why an alpha has no series although the database answered.
struct PnlSeriesFailure {
  enum class Cause { unreadable_cache, fetch_failed };
  Cause cause;
  Error error;
};

// The alpha's non-empty series: the cached one, else fetched from BRAIN and stored. A
// database failure or a cached value that is not a list of pairs is the error; a cached
// date that does not read (nothing is fetched then) or a fetch that failed every attempt
// is the value, so a caller can pass over that alpha and go on.
Result<std::variant<PnlSeries, PnlSeriesFailure>> get_or_fetch_pnl_series(
    const BoundWorkspace& ws, const BrainClient& client, PnlFetchPacing pacing,
    const std::string& alpha_id);

}  // namespace zyq::alphas
