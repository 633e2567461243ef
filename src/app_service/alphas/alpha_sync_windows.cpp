/*
 * Plans consecutive creation-time windows by probing counts. The outer loop moves the start `s`
 * from `first` to `final_end`. For each start, the inner loop grows the end by `growth_step` until
 * the count lands in [min_count, max_count], reaches `final_end`, or overshoots. Planner collects
 * the windows and their running total, and it tells the observer that total before every count.
 * Each taken window begins where the previous one ended, and too large windows are split in time
 * order.
 */
#include "app_service/alphas/alpha_sync_windows.h"

#include <algorithm>
#include <optional>

namespace zyq::alphas {
namespace {

using std::chrono::seconds;

struct Planner {
  const SyncWindowLimits& limits;
  const WindowCounter& count;
  const ProbeObserver& observe;
  std::vector<SyncWindow> windows;
  std::uint64_t total = 0;

  Result<std::uint64_t> probe(Instant s, Instant e) {
    // The observer hears before the count, so progress shows even when that count then fails.
    observe(s, e, total);
    return count(s, e);
  }

  void take(Instant s, Instant e, std::uint64_t n) {
    windows.push_back({s, e, n});
    total += n;
  }

  // A window BRAIN cannot page through completely is halved (on whole seconds) until
  // each part fits or cannot be split any further.
  Status take_fitting(Instant s, Instant e, std::uint64_t n) {
    // A window of one second or less is taken even above max_count, which ends the recursion when
    // more than max_count alphas share one second.
    if (n <= limits.max_count || e - s <= seconds{1}) {
      take(s, e, n);
      return ok_status();
    }
    // Example: a 5 s window gives half = floor(2.5 s) = 2 s, so mid = s + 2 s; a 1.5 s window
    // floors to 0 s, and the max lifts it to 1 s, still short of e.
    const auto half = std::chrono::floor<seconds>((e - s) / 2);
    const Instant mid = s + std::max<std::chrono::nanoseconds>(half, seconds{1});
    // The left half is probed and fully split before the right half is probed, so windows are
    // pushed in time order.
    ZYQ_TRY(auto left, probe(s, mid));
    ZYQ_TRY_STATUS(take_fitting(s, mid, left));
    ZYQ_TRY(auto right, probe(mid, e));
    return take_fitting(mid, e, right);
  }
};

}  // namespace

Instant window_query_lower_bound(Instant start) { return start - seconds{1}; }

Result<std::vector<SyncWindow>> plan_sync_windows(Instant first, Instant final_end,
                                                  const SyncWindowLimits& limits,
                                                  const WindowCounter& count,
                                                  const ProbeObserver& observe) {
  Planner p{limits, count, observe, {}, 0};
  Instant s = first;
  while (s < final_end) {
    // The first trial end is one growth step out, never past final_end.
    Instant e = std::min<Instant>(s + limits.growth_step, final_end);
    std::optional<std::pair<Instant, std::uint64_t>> best;
    bool settled = false;  // a window was taken inside the probe loop
    while (true) {
      ZYQ_TRY(auto n, p.probe(s, e));
      if (n == 0) {
        // An empty stretch reaching final_end leaves `best` unset, so the code below steps s
        // forward without recording a window.
        if (e == final_end) break;
        e = std::min<Instant>(e + limits.growth_step, final_end);
        continue;
      }
      if (n >= limits.min_count && n <= limits.max_count) {
        best = {e, n};
        break;
      }
      // Below target: remember this end as the fallback and try a longer window.
      if (n < limits.min_count) {
        best = {e, n};
        if (e == final_end) break;
        e = std::min<Instant>(e + limits.growth_step, final_end);
        continue;
      }
      // Above the target: fall back to the last smaller probe, else to one day.
      if (best) {
        // Example: [s, s+3d] counted 5000 and [s, s+6d] counted 12000, so [s, s+3d] is taken with
        // 5000 and planning restarts at s+3d.
        p.take(s, best->first, best->second);
        s = best->first;
      } else {
        // The very first step already holds too many, so take a fallback_span window and let
        // take_fitting halve it as needed.
        const Instant e1 = std::min<Instant>(s + limits.fallback_span, final_end);
        ZYQ_TRY(auto n1, p.probe(s, e1));
        ZYQ_TRY_STATUS(p.take_fitting(s, e1, n1));
        s = e1;
      }
      settled = true;
      break;
    }
    if (settled) continue;
    // Reached final_end still below min_count: take what was found as the last window.
    if (best && best->first > s) {
      p.take(s, best->first, best->second);
      s = best->first;
    } else {
      s = std::min<Instant>(s + limits.fallback_span, final_end);
    }
  }
  return std::move(p.windows);
}

}  // namespace zyq::alphas
