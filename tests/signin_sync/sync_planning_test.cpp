// Scope labels, date texts and the creation-time windows of the synchronisation.

#include <gtest/gtest.h>

#include <algorithm>

#include "app_service/alphas/alpha_dates.h"
#include "app_service/alphas/alpha_sync_scope.h"
#include "app_service/alphas/alpha_sync_windows.h"

namespace zyq::alphas {
namespace {

using namespace std::chrono;

struct LabelCase {
  std::optional<std::string> gte, lte;
  std::string label;
};

TEST(AlphaSyncScope, LabelFollowsTheBounds) {
  // A missing bound gives "全部数据", and equal bounds give "今天数据" whatever their text. Ordered dates
  // count both days, so 03-01 to 03-07 gives 7. Reversed, timestamped or impossible dates fall
  // back to "gte 至 lte".
  const std::vector<LabelCase> cases = {
      {std::nullopt, std::nullopt, "全部数据"},
      {"2026-03-01", std::nullopt, "全部数据"},
      {std::nullopt, "2026-03-07", "全部数据"},
      {"2026-03-01", "2026-03-07", "近 7 天数据"},
      {"2026-03-01", "2026-03-02", "近 2 天数据"},
      {"1999-12-31", "1999-12-31", "今天数据"},
      {"whatever", "whatever", "今天数据"},
      {"2026-03-07", "2026-03-01", "2026-03-07 至 2026-03-01"},
      {"2026-03-01 00:00:00+08:00", "2026-03-08 00:00:00+08:00",
       "2026-03-01 00:00:00+08:00 至 2026-03-08 00:00:00+08:00"},
      {"2026-02-30", "2026-03-07", "2026-02-30 至 2026-03-07"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(alpha_sync_scope_label({c.gte, c.lte}), c.label) << c.label;
  }
}

// Midnight UTC of the given day, plus an optional offset.
Instant at(sys_days d, seconds s = seconds{0}) { return Instant{d} + s; }

TEST(AlphaDates, ReadersAcceptOnlyTheirWholeForms) {
  EXPECT_TRUE(parse_alpha_date("2026-03-01"));
  for (const char* bad : {"2026-3-01", "2026-03-01 ", "2026-02-30", "20260301", ""}) {
    EXPECT_FALSE(parse_alpha_date(bad)) << bad;
  }
  // 08:00:00+08:00 on 03-01 is midnight UTC on the same day. The T separator and a Z suffix are
  // both refused by this reader.
  EXPECT_EQ(parse_alpha_datetime("2026-03-01 08:00:00+08:00"), at(sys_days{2026y / 3 / 1}));
  EXPECT_FALSE(parse_alpha_datetime("2026-03-01T08:00:00+08:00"));
  EXPECT_FALSE(parse_alpha_datetime("2026-03-01 08:00:00Z"));

  const Instant t = at(sys_days{2025y / 1 / 2}, hours{8} + minutes{4} + seconds{5});
  // 03:04:05 at -05:00 is 08:04:05 UTC. This reader also takes a space separator and Z, adds a
  // fraction of .5 as 500 ms, and refuses a time with no offset.
  EXPECT_EQ(parse_rfc3339("2025-01-02T03:04:05-05:00"), t);
  EXPECT_EQ(parse_rfc3339("2025-01-02 08:04:05Z"), t);
  EXPECT_EQ(parse_rfc3339("2025-01-02T08:04:05.5Z"), t + milliseconds{500});
  EXPECT_FALSE(parse_rfc3339("2025-01-02T08:04:05"));
}

TEST(AlphaDates, WindowInstantsUseTheOffsetFormWithShortestFraction) {
  const Instant t = at(sys_days{2024y / 5 / 1}, hours{8} + minutes{30});
  // With no fraction, none is written. Otherwise the shortest of 3, 6 or 9 digits that holds the
  // value is used: 250 ms gives .250, 7 µs gives .000007, and 1 ns gives nine digits.
  EXPECT_EQ(format_offset_instant(t), "2024-05-01T08:30:00+00:00");
  EXPECT_EQ(format_offset_instant(t + milliseconds{250}), "2024-05-01T08:30:00.250+00:00");
  EXPECT_EQ(format_offset_instant(t + microseconds{7}), "2024-05-01T08:30:00.000007+00:00");
  EXPECT_EQ(format_offset_instant(t + nanoseconds{1}), "2024-05-01T08:30:00.000000001+00:00");
}

// BRAIN stand-in over creation instants: a window counts [start, end).
struct History {
  std::vector<Instant> created;
  // Every window the planner asked to count, in call order.
  std::vector<std::pair<Instant, Instant>> probes;

  void add(Instant from, int n, seconds spacing) {
    for (int i = 0; i < n; ++i) created.push_back(from + spacing * i);
    // Sorting keeps created ordered across several adds, so front and back are the earliest and
    // latest instants.
    std::sort(created.begin(), created.end());
  }
  std::uint64_t count(Instant s, Instant e) const {
    return static_cast<std::uint64_t>(std::count_if(created.begin(), created.end(),
                                                    [&](Instant t) { return t >= s && t < e; }));
  }
  // The counting callback records each probe. The second callback's arguments are ignored.
  Result<std::vector<SyncWindow>> plan(Instant first, Instant end, const SyncWindowLimits& limits) {
    return plan_sync_windows(
        first, end, limits,
        [&](Instant s, Instant e) -> Result<std::uint64_t> {
          probes.emplace_back(s, e);
          return count(s, e);
        },
        [](Instant, Instant, std::uint64_t) {});
  }
};

// Small limits, so a few hundred alphas need several windows. 259'200 s is three days and 86'400 s
// is one day.
const SyncWindowLimits kSmall{70, 90, seconds{259'200}, seconds{86'400}};
const sys_days kDay0 = sys_days{2025y / 1 / 1};

// Windows in time order, none overlapping, each small enough to page through, and
// together holding every alpha (spans without alphas may stay uncovered).
void expect_cover(const std::vector<SyncWindow>& windows, const History& h, Instant first,
                  const SyncWindowLimits& limits) {
  ASSERT_FALSE(windows.empty());
  EXPECT_EQ(windows.front().start, first);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (i) {
      // GE allows gaps between windows but no overlap.
      EXPECT_GE(windows[i].start, windows[i - 1].end);
    }
    // Each window's count must match a recount of the history over its half-open span.
    EXPECT_EQ(windows[i].count, h.count(windows[i].start, windows[i].end));
    EXPECT_LE(windows[i].count, limits.max_count) << "window " << i << " cannot be paged through";
    sum += windows[i].count;
  }
  // With no overlaps, an equal sum means no alpha is missed.
  EXPECT_EQ(sum, h.created.size());
}

// The 30 alphas at two-hour spacing fall within the first three days, while the 200 at
// twenty-minute spacing span days 3 to 6. A six-day probe would hold 230.
TEST(AlphaSyncWindows, GrowsInThreeDayStepsAndTakesTheLastSmallerProbe) {
  History h;
  h.add(at(kDay0), 30, hours{2});                  // 30 alphas in the first 3 days
  h.add(at(kDay0 + days{3}), 200, minutes{20});    // a burst of 200 in days 3 to 6
  // The end is one day past the last alpha, so the last alpha falls inside a half-open window.
  const Instant first = h.created.front(), end = h.created.back() + days{1};
  auto windows = h.plan(first, end, kSmall);
  ASSERT_TRUE(windows.ok()) << windows.error().message();
  // The 6-day probe is above the target: the 3-day window of 30 is taken first.
  EXPECT_EQ((*windows)[0], (SyncWindow{first, first + days{3}, 30}));
  expect_cover(*windows, h, first, kSmall);
}

TEST(AlphaSyncWindows, SplitsADayThatHoldsMoreThanAListingReaches) {
  History h;
  // 250 alphas at five-minute spacing span about 21 hours. The one-day window must be split, and
  // expect_cover checks that each piece stays within max_count.
  h.add(at(kDay0), 250, minutes{5});  // 250 alphas within one day
  const Instant first = h.created.front(), end = h.created.back() + days{1};
  auto windows = h.plan(first, end, kSmall);
  ASSERT_TRUE(windows.ok());
  EXPECT_GE(windows->size(), 3u);
  expect_cover(*windows, h, first, kSmall);
}

TEST(AlphaSyncWindows, TargetSizedProbeIsTakenAsItIs) {
  History h;
  // 80 alphas at fifty-minute spacing span about 66 hours, so the first three-day probe holds all
  // 80. The 5 alphas on day 10 come in later windows.
  h.add(at(kDay0), 80, minutes{50});
  h.add(at(kDay0 + days{10}), 5, hours{1});
  const Instant first = h.created.front(), end = h.created.back() + days{1};
  auto windows = h.plan(first, end, kSmall);
  ASSERT_TRUE(windows.ok());
  EXPECT_EQ((*windows)[0], (SyncWindow{first, first + days{3}, 80}));
  expect_cover(*windows, h, first, kSmall);
}

TEST(AlphaSyncWindows, NoAlphasGiveNoWindow) {
  History h;
  const Instant now = at(kDay0);
  auto windows = h.plan(now, now + days{1}, kSmall);
  ASSERT_TRUE(windows.ok());
  EXPECT_TRUE(windows->empty());
  // An empty history needs one probe to find nothing, and then yields no window.
  EXPECT_EQ(h.probes.size(), 1u);
}

TEST(AlphaSyncWindows, CountFailureEndsThePlanning) {
  auto windows = plan_sync_windows(
      at(kDay0), at(kDay0 + days{5}), kSmall,
      [](Instant, Instant) -> Result<std::uint64_t> { return make_error("list failed"); },
      [](Instant, Instant, std::uint64_t) {});
  ASSERT_FALSE(windows.ok());
  // The count error is returned unchanged, and no window is produced.
  EXPECT_EQ(windows.error().message(), "list failed");
}

}  // namespace
}  // namespace zyq::alphas
