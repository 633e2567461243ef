// Profit-and-loss series (differencing, four-year cut, duplicate dates, both record-set
// forms, retries and pacing against the fake BRAIN) and the self-correlation over them.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "alpha_library/library_fixture.h"
#include "app_service/alphas/pnl_series.h"
#include "app_service/alphas/self_correlation.h"
#include "app_service/alphas/self_correlation_pool.h"
#include "fake_brain/library_content.h"

namespace zyq::alphas {
namespace {

using fake_brain::PnlRecords;
using testing_support::AlphaRow;

// Day number of a date text counted from the epoch of the time point parse_alpha_date returns; the
// text must parse.
std::int32_t day(const std::string& text) {
  return static_cast<std::int32_t>(parse_alpha_date(text)->time_since_epoch().count());
}

// Builds a series from date-value rows taken as the series values, which the hand-computed Pearson
// case relies on; the rows must be valid.
PnlSeries series(const std::vector<std::pair<std::string, double>>& rows) {
  return *series_from_rows(rows);
}

// Converts fake-server records into the points build_pnl_series reads, keeping their order.
std::vector<PnlPoint> points(const PnlRecords& records) {
  std::vector<PnlPoint> out;
  for (const auto& [d, v] : records) out.push_back({d, v});
  return out;
}

TEST(PnlSeriesBuild, DifferencesSortedRecordsAndKeepsTheLaterDuplicate) {
  auto s =
      build_pnl_series(points({{"2024-01-03", 101}, {"2024-01-01", 100}, {"2024-01-02", 103.5}}));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->days, (std::vector<std::int32_t>{day("2024-01-02"), day("2024-01-03")}));
  EXPECT_EQ(s->values, (std::vector<double>{3.5, -2.5}));

  // Two records of one date: the date carries the difference between the duplicates.
  auto dup = build_pnl_series(
      points({{"2024-01-01", 100}, {"2024-01-02", 103}, {"2024-01-02", 110}, {"2024-01-03", 111}}));
  ASSERT_TRUE(dup.ok());
  // Sorted values 100, 103, 110 and 111 give differences 3 and 7 on the duplicated date and 1 on
  // the next; only the later one, 7, stays for that date.
  EXPECT_EQ(dup->values, (std::vector<double>{7, 1}));

  // A record without a value is skipped; the next one is differenced against the one before.
  auto gap =
      build_pnl_series({{"2024-01-01", 1.0}, {"2024-01-02", std::nullopt}, {"2024-01-03", 4.0}});
  EXPECT_EQ(gap->values, (std::vector<double>{3}));

  // A date in another format fails the whole build; a single record builds but leaves an empty
  // series.
  EXPECT_FALSE(build_pnl_series(points({{"2024-01-01", 1}, {"2024/01/02", 2}})).ok());
  EXPECT_TRUE(build_pnl_series(points({{"2024-01-01", 1}}))->empty());
}

// The difference dated exactly four years before the last record is dropped and the next day's is
// kept, so only two days remain.
TEST(PnlSeriesBuild, KeepsFourYearsBeforeTheLastRecord) {
  auto s = build_pnl_series(
      points({{"2018-01-01", 0}, {"2020-06-30", 1}, {"2020-07-01", 3}, {"2024-06-30", 6}}));
  EXPECT_EQ(s->days, (std::vector<std::int32_t>{day("2020-07-01"), day("2024-06-30")}));
  // 29 February without a counterpart four years back: the bound is 28 February.
  auto leap = build_pnl_series(
      points({{"2100-02-27", 0}, {"2100-02-28", 1}, {"2100-03-01", 2}, {"2104-02-29", 5}}));
  // As in the case before, the bound day's difference is dropped and the next day's is kept.
  EXPECT_EQ(leap->days, (std::vector<std::int32_t>{day("2100-03-01"), day("2104-02-29")}));
}

// Whole numbers keep a decimal point, as -3.0 shows, and an empty series writes an empty array.
TEST(PnlSeriesJson, WritesShortestNumbersAndReadsBack) {
  PnlSeries s{{day("2024-01-02"), day("2024-01-03")}, {12.5, -3.0}};
  EXPECT_EQ(pnl_series_json(s), R"([["2024-01-02",12.5],["2024-01-03",-3.0]])");
  EXPECT_EQ(pnl_series_json({}), "[]");
}

// Every way the correlation is computed: the merge join, and each kernel this machine runs
// over a pool holding both series, in both orders.
std::vector<std::optional<double>> every_way(const PnlSeries& x, const PnlSeries& y) {
  std::vector<std::optional<double>> out{pearson_on_common_dates(x, y),
                                         pearson_on_common_dates(y, x)};
  // Results are indexed by pool member in the order given, so [1] pairs with y and [0] with x.
  const DenseSeriesPool pool = make_dense_series_pool({&x, &y});
  // Each kernel available on this machine adds two answers, one from each side.
  for (CorrelationKernel k : available_correlation_kernels()) {
    out.push_back(correlate_with_pool(x, pool, k)[1]);
    out.push_back(correlate_with_pool(y, pool, k)[0]);
  }
  return out;
}

// Equal when both are absent, both hold the same value, or both hold NaN, which never equals
// itself.
bool same_answer(const std::optional<double>& a, const std::optional<double>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b || (std::isnan(*a) && std::isnan(*b));
}

TEST(Pearson, OnCommonDatesOnlyEveryWay) {
  // Common days 2..5: x = 1,2,3,4 and y = 2,4,5,4; cov 3.5, sxx 5, syy 4.75.
  auto x = series({{"2024-01-01", 100},
                   {"2024-01-02", 1},
                   {"2024-01-03", 2},
                   {"2024-01-04", 3},
                   {"2024-01-05", 4}});
  auto y = series({{"2024-01-02", 2},
                   {"2024-01-03", 4},
                   {"2024-01-04", 5},
                   {"2024-01-05", 4},
                   {"2024-01-09", -50}});
  struct Case {
    const char* what;
    PnlSeries other;
    std::optional<double> expected;
  };
  // x's first day (100) and the others' days outside x's range must stay out. One common day or
  // none gives no answer, two varying days give exactly -1, and a side that is constant over the
  // common days has zero variance and gives none.
  const std::vector<Case> cases = {
      {"hand-computed", y, 3.5 / std::sqrt(5 * 4.75)},
      {"one common date", series({{"2024-01-03", 1}, {"2024-02-01", 2}}), std::nullopt},
      {"no common date", series({{"2023-01-03", 1}, {"2023-02-01", 2}}), std::nullopt},
      {"two varying dates", series({{"2024-01-02", 5}, {"2024-01-03", 1}}), -1.0},
      {"constant over the common dates",
       series({{"2024-01-02", 7}, {"2024-01-03", 7}, {"2024-01-04", 7}, {"2024-01-09", 1}}),
       std::nullopt},
  };
  // Every way of computing must agree on whether there is an answer and, when there is one, on its
  // value to 1e-12.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& r : every_way(x, c.other)) {
      ASSERT_EQ(r.has_value(), c.expected.has_value());
      if (r) {
        EXPECT_NEAR(*r, *c.expected, 1e-12);
      }
    }
  }
}

// Where centred one-pass sums would cancel, the pool answers what the merge join answers,
// bit for bit: a side whose mean over the common days is far from its own (or that is
// constant there without its mean being exact), and a value that is not finite.
TEST(Pearson, IllConditionedPairsGiveTheMergeJoinsAnswer) {
  auto y = series({{"2024-01-02", 2}, {"2024-01-03", 4}, {"2024-01-04", 5}, {"2024-01-05", 4}});
  // In the last case the infinite day is not common with y, so it must not reach the pool's sums.
  const std::vector<std::pair<const char*, PnlSeries>> cases = {
      {"constant 0.1", series({{"2024-01-02", 0.1}, {"2024-01-03", 0.1}, {"2024-01-04", 0.1}})},
      {"far from its own mean", series({{"2024-01-01", -3e6},
                                        {"2024-01-02", 1e6 + 1},
                                        {"2024-01-03", 1e6 + 2},
                                        {"2024-01-04", 1e6 + 1.5}})},
      {"infinite on a common day",
       series({{"2024-01-02", 1}, {"2024-01-03", HUGE_VAL}, {"2024-01-04", 3}})},
      {"infinite on a day of its own",
       series({{"2024-01-01", HUGE_VAL}, {"2024-01-02", 1}, {"2024-01-03", 3}, {"2024-01-04", 2}})},
  };
  // Every answer must equal the first one, the merge join of x with y, including absence and NaN.
  for (const auto& [what, x] : cases) {
    SCOPED_TRACE(what);
    const auto answers = every_way(x, y);
    for (const auto& r : answers) EXPECT_TRUE(same_answer(r, answers.front()));
  }
}

// Daily profit and loss of realistic size (means of 1e3 to 1e6, spreads from a tenth of
// the mean to ten times it), each series over its own date range with its own gaps, some
// sharing a few days only: every pair agrees with the merge join to 1e-12 and is symmetric.
TEST(Pearson, PoolAgreesWithTheMergeJoinOnRealisticSeries) {
  // The fixed seed keeps the 48 series the same on every run.
  std::mt19937 rng(7);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> uniform;
  std::vector<PnlSeries> all(48);
  for (PnlSeries& s : all) {
    // Magnitude between 1e3 and 1e6, negative for about one series in five.
    const double mean = std::pow(10.0, 3 + 3 * uniform(rng)) * (uniform(rng) < 0.8 ? 1 : -1);
    // Spread between a tenth of the mean's magnitude and ten times it.
    const double spread = std::abs(mean) * std::pow(10.0, -1 + 2 * uniform(rng));
    // Each series starts within the first 1200 days and lasts from 2 to about 1000 days, so some
    // pairs overlap on a few days or not at all.
    const int begin = static_cast<int>(uniform(rng) * 1200);
    const int end = begin + 2 + static_cast<int>(uniform(rng) * 1000);
    // Up to 40 % of each series' days are skipped.
    const double gaps = uniform(rng) * 0.4;
    for (int d = begin; d < end; ++d) {
      if (uniform(rng) < gaps) continue;
      s.days.push_back(19'000 + d);
      // Noise plus a slow sine, added to the mean, so the varying part can be small beside the
      // mean.
      s.values.push_back(mean + spread * (0.5 * normal(rng) + 0.3 * std::sin(d * 0.05)));
    }
  }
  std::vector<const PnlSeries*> members;
  for (const PnlSeries& s : all) members.push_back(&s);
  const DenseSeriesPool pool = make_dense_series_pool(members);
  for (CorrelationKernel k : available_correlation_kernels()) {
    std::vector<std::vector<std::optional<double>>> got;
    // got[i][j] is series i against pool member j; the pool holds all 48 in order, so this
    // includes i against itself.
    for (const PnlSeries& t : all) got.push_back(correlate_with_pool(t, pool, k));
    for (std::size_t i = 0; i < all.size(); ++i) {
      for (std::size_t j = 0; j < all.size(); ++j) {
        SCOPED_TRACE(::testing::Message()
                     << "kernel " << static_cast<int>(k) << ", " << i << " with " << j);
        const auto want = pearson_on_common_dates(all[i], all[j]);
        // Pairs that are short or do not overlap have no merge-join answer, and the pool must give
        // none either.
        ASSERT_EQ(got[i][j].has_value(), want.has_value());
        if (want) {
          EXPECT_NEAR(*got[i][j], *want, 1e-12);
        }
        // The pool's answers must be exactly symmetric, NaN included.
        EXPECT_TRUE(same_answer(got[i][j], got[j][i]));
      }
    }
  }
}

class PnlFetch : public testing_support::LibraryTest {
 protected:
  // One gate shared by every fetch made through pacing() within a test, so consecutive fetches are
  // spaced out.
  PnlRequestGate gate_;
  // The stepping clock, the shared gate and default options.
  PnlFetchPacing pacing() { return {*clock_, gate_, {}}; }
  int pnl_requests(const std::string& id) {
    // Counts the GET requests the fake server received for that alpha's pnl record set.
    return brain_.count("GET", "/alphas/" + id + "/recordsets/pnl");
  }
};

// Both record-set forms of the same three records must give 3.5 and -2.5 on the same days.
TEST_F(PnlFetch, StrictAndLenientFormsGiveTheSameSeries) {
  const PnlRecords records{{"2024-01-01", 100}, {"2024-01-02", 103.5}, {"2024-01-03", 101}};
  for (const char* id : {"S1", "S2"})
    brain_.add_alpha(fake_brain::make_alpha(id, "2024-01-01", "x", 1.5, 1.2, 0.2));
  brain_.set_pnl("S1", fake_brain::pnl_strict(records));
  brain_.set_pnl("S2", fake_brain::pnl_lenient(records));
  auto a = fetch_alpha_pnl_series(client(), pacing(), "S1");
  auto b = fetch_alpha_pnl_series(client(), pacing(), "S2");
  ASSERT_TRUE(a.ok()) << a.error().message();
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_EQ(a->values, (std::vector<double>{3.5, -2.5}));
  EXPECT_EQ(a->days, b->days);
  EXPECT_EQ(a->values, b->values);
  // The second request waited for the gate: one second after the first ended.
  EXPECT_EQ(clock_->slept(), std::chrono::milliseconds(1000));
}

// A 404 and a non-JSON body are each tried three times with 4000 ms of waiting in all. A blank
// body and a record set that leaves no differences are each tried ten times with 27000 ms.
TEST_F(PnlFetch, RetriesEachKindOfFailureItsNumberOfTimes) {
  brain_.add_alpha(fake_brain::make_alpha("F", "2024-01-01", "x", 1.5, 1.2, 0.2));
  struct Case {
    const char* name;
    fake_brain::CannedResponse response;
    int attempts;
    std::chrono::milliseconds slept;
    std::string error;
  };
  // The last case's single record parses but leaves no difference, hence the
  // empty-after-processing error.
  const std::vector<Case> cases{
      {"404", fake_brain::pnl_not_found(), 3, std::chrono::milliseconds(4000),
       "GET /alphas/F/recordsets/pnl returned error status"},
      {"not JSON", fake_brain::pnl_not_json(), 3, std::chrono::milliseconds(4000),
       "failed to parse GET /alphas/F/recordsets/pnl response as JSON: <html>maintenance</html>"},
      {"blank body", fake_brain::pnl_empty_body(), 10, std::chrono::milliseconds(27000),
       "alpha pnl response body is empty"},
      {"empty record set",
       {200, {}, fake_brain::pnl_strict({{"2024-01-01", 1}}).dump()},
       10,
       std::chrono::milliseconds(27000),
       "alpha pnl series is empty after processing"},
  };
  // Each case clears the request log, uses a fresh gate so the previous case's spacing adds no
  // wait, and counts only the time slept since the case began.
  for (const auto& c : cases) {
    brain_.clear_requests();
    brain_.set_response("GET", "/alphas/F/recordsets/pnl", c.response);
    const auto before = clock_->slept();
    PnlRequestGate fresh;
    auto r = fetch_alpha_pnl_series(client(), {*clock_, fresh, {}}, "F");
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
    EXPECT_EQ(pnl_requests("F"), c.attempts) << c.name;
    EXPECT_EQ(clock_->slept() - before, c.slept) << c.name;
  }
}

// The id must travel as one path segment with / and ? percent-encoded; only the raw request target
// is checked, not the fetch's result.
TEST_F(PnlFetch, AlphaIdIsOnePercentEncodedPathSegment) {
  (void)fetch_alpha_pnl_series(client(), pacing(), "a/b?c");
  bool seen = false;
  for (const auto& r : brain_.requests())
    if (r.raw_target.find("/alphas/a%2Fb%3Fc/recordsets/pnl") != std::string::npos) seen = true;
  EXPECT_TRUE(seen);
}

class SelfCorrelation : public PnlFetch {
 protected:
  // Registers the alpha on the fake server with the given records in the strict form.
  void add_remote(const std::string& id, const PnlRecords& records) {
    brain_.add_alpha(fake_brain::make_alpha(id, "2024-01-01", "x", 1.5, 1.2, 0.2));
    brain_.set_pnl(id, fake_brain::pnl_strict(records));
  }
  SelfCorrelationContext context() {
    // The workspace, client, clock and shared gate; the other fields keep their defaults.
    return {workspace(), client(), *clock_, gate_, {}, {}, {}, {}, {}};
  }
};

// T1, P2 and P5 use wave, and T2 and P1 use mixed, so each target repeats one peer group's daily
// values exactly.
double wave(int i) { return std::sin(i * 0.7) + 0.1 * (i % 5); }
double other_wave(int i) { return std::cos(i * 1.3); }
double mixed(int i) { return wave(i) + 0.5 * other_wave(i); }

// Targets use lower-case usa and peers mix USA, Usa, ACTIVE and active, so region and status match
// regardless of case. EU has another region and OFF another status, so neither is fetched. P3's
// record set fails and P4 yields no correlation, so three peers remain.
TEST_F(SelfCorrelation, ComparesWithSubmittedActivePeersOfTheRegionOnce) {
  add({{.id = "T1", .region = "usa"},
       {.id = "T2", .region = "usa"},
       {.id = "P1", .region = "USA", .submitted = "2026-05-03", .status = "ACTIVE"},
       {.id = "P2", .region = "Usa", .submitted = "2026-05-02", .status = "active"},
       {.id = "P3", .region = "USA", .submitted = "2026-05-01", .status = "ACTIVE"},
       {.id = "P4", .region = "USA", .submitted = "2026-04-30", .status = "ACTIVE"},
       {.id = "P5", .region = "USA", .submitted = "2026-04-29", .status = "ACTIVE"},
       {.id = "EU", .region = "EUR", .submitted = "2026-05-01", .status = "ACTIVE"},
       {.id = "OFF", .region = "USA", .submitted = "2026-05-01", .status = "DECOMMISSIONED"}});
  add_remote("T1", fake_brain::pnl_from_daily(60, wave));
  add_remote("T2", fake_brain::pnl_from_daily(60, mixed));
  add_remote("P1", fake_brain::pnl_from_daily(60, mixed));
  add_remote("P2", fake_brain::pnl_from_daily(60, wave));
  add_remote("P5", fake_brain::pnl_from_daily(60, wave));  // ties with P2
  brain_.add_alpha(fake_brain::make_alpha("P3", "2024-01-01", "x", 1.5, 1.2, 0.2));
  brain_.set_response("GET", "/alphas/P3/recordsets/pnl", fake_brain::pnl_not_found());
  // One common day only with every target.
  add_remote("P4", {{"2024-01-01", 0}, {"2024-01-02", 5}});

  auto ctx = context();
  auto first = check_alpha_submittability(ctx, "T1");
  ASSERT_TRUE(first.ok()) << first.error().message();
  // P2 and P5 correlate 1.0 with T1 through the shared wave; P1 comes after them.
  ASSERT_EQ(first->peer_correlations.size(), 3u);
  EXPECT_EQ(first->peer_correlations[0].alpha_id, "P2");
  EXPECT_NEAR(first->peer_correlations[0].correlation, 1.0, 1e-12);
  // Equal correlations keep the pool's order, newer submission first.
  EXPECT_EQ(first->peer_correlations[1].alpha_id, "P5");
  EXPECT_EQ(first->peer_correlations[1].correlation, first->peer_correlations[0].correlation);
  EXPECT_EQ(first->peer_correlations[2].alpha_id, "P1");
  // self_correlation is the highest peer correlation.
  EXPECT_EQ(first->self_correlation, first->peer_correlations[0].correlation);

  // The second target reuses the series fetched for the first; P1, which shares mixed with T2, now
  // leads.
  auto second = check_alpha_submittability(ctx, "T2");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->peer_correlations[0].alpha_id, "P1");
  // Every series came from BRAIN once; the failing peer cost its retries once.
  for (const char* id : {"T1", "T2", "P1", "P2", "P4", "P5"}) EXPECT_EQ(pnl_requests(id), 1) << id;
  // P3's 404 used its three attempts during the first check only.
  EXPECT_EQ(pnl_requests("P3"), 3);
  EXPECT_EQ(pnl_requests("EU") + pnl_requests("OFF"), 0);
  // Stored for later runs.
  EXPECT_TRUE(read_cached_pnl_series(workspace(), "P1")->has_value());
}

// A target that is constant every day has zero variance, so no peer gives a correlation and none
// is listed.
TEST_F(SelfCorrelation, ConstantTargetAndMissingRegion) {
  add({{.id = "C", .region = "USA"},
       {.id = "P", .region = "USA", .submitted = "2026-05-01", .status = "ACTIVE"}});
  add_remote("C", fake_brain::pnl_from_daily(20, [](int) { return 2.0; }));
  add_remote("P", fake_brain::pnl_from_daily(20, wave));
  auto ctx = context();
  auto constant = check_alpha_submittability(ctx, "C");
  ASSERT_TRUE(constant.ok());
  EXPECT_FALSE(constant->self_correlation);
  EXPECT_TRUE(constant->peer_correlations.empty());

  // Not stored locally and BRAIN's record has no region.
  auto remote = fake_brain::make_alpha("R", "2024-01-01", "x", 1.5, 1.2, 0.2);
  remote["settings"].erase("region");
  brain_.add_alpha(remote);
  // With no local row and no region on the server's record, no peer pool can be chosen, and the
  // check fails with exactly this message.
  auto missing = check_alpha_submittability(ctx, "R");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "目标 alpha 缺少 region，无法选择 peer 池");
}

}  // namespace
}  // namespace zyq::alphas
