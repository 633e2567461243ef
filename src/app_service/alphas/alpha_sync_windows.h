#pragma once
// Cutting the whole history of a user's alphas into creation-time windows that BRAIN
// can page through completely. Windows grow in 3-day steps while they hold few alphas
// and aim at 7000 to 9000 alphas each; a window that still holds more than BRAIN lets
// a listing reach is split in halves until every part fits, so no alpha is left out.

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "app_service/alphas/alpha_dates.h"
#include "base/result.h"

namespace zyq::alphas {

struct SyncWindowLimits {
  std::uint64_t min_count = 7000;
  std::uint64_t max_count = 9000;
  std::chrono::seconds growth_step{259'200};  // 3 days
  std::chrono::seconds fallback_span{86'400}; // 1 day
};

struct SyncWindow {
  Instant start;
  Instant end;
  std::uint64_t count = 0;

  bool operator==(const SyncWindow&) const = default;
};

// Counts the alphas of one window (one list request with retries); its error ends
// the planning.
using WindowCounter = std::function<Result<std::uint64_t>(Instant start, Instant end)>;
// Told before every count, with the sum of the window counts found so far.
using ProbeObserver = std::function<void(Instant start, Instant end, std::uint64_t total)>;

// Windows from `first` (the oldest alpha) to `final_end`, consecutive, in time order.
Result<std::vector<SyncWindow>> plan_sync_windows(Instant first, Instant final_end,
                                                  const SyncWindowLimits& limits,
                                                  const WindowCounter& count,
                                                  const ProbeObserver& observe);

// The "dateCreated>" bound sent for a window that starts at `start`: one second
// earlier, so an alpha created exactly at the start is listed even when BRAIN reads
// the bound as strict. An alpha listed by two neighbouring windows is skipped the
// second time.
Instant window_query_lower_bound(Instant start);

}  // namespace zyq::alphas
