// The alpha library's two hot paths: one page of the local list over a large library
// (connection from the keyed pool, count and page statements), and the self-correlation
// of many targets against the submitted pool with every series already in memory.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "app_service/alphas/local_alpha_query.h"
#include "app_service/alphas/pnl_series.h"
#include "app_service/alphas/self_correlation_pool.h"
#include "app_state/app_state.h"
#include "storage/db/app_databases.h"
#include "storage/db/workspace_db.h"

namespace zyq::alphas {
namespace {

constexpr int kLibrarySize = 100'000;

struct Library {
  std::filesystem::path dir;
  std::shared_ptr<AppState> state;

  Library() {
    dir = std::filesystem::temp_directory_path() /
          ("alpha-list-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    state = make_app_state({}, "", make_app_storage(dir, std::string(64, 'b')));
    if (!activate_brain_workspace(*state, "BENCH", [](InterruptedRunNotice) {}).ok()) std::abort();
    auto db = open_active_workspace_db(state->storage);
    if (!db.ok() || !db->exec("BEGIN").ok()) std::abort();
    {
      auto stmt = db->prepare(
          "INSERT INTO alphas (alpha_id, expression, expression_hash, date_created, name, grade, "
          "color, tag, region, "
          "universe, delay, neutralization, status, sharpe, fitness, turnover, returns, is_sharpe, "
          "is_fitness, "
          "is_turnover, is_checks_json, last_synced_at) VALUES (?1, ?2, 'h', ?3, ?4, 'GOOD', ?5, "
          "?6, "
          "?7, 'TOP3000', 1, "
          "'SUBINDUSTRY', 'UNSUBMITTED', ?8, ?9, ?10, 0.1, ?8, ?9, ?10, "
          "'[{\"name\":\"LOW_SHARPE\",\"result\":\"PASS\"}]', '2026-01-01T00:00:00Z')");
      std::mt19937 rng(11);
      std::uniform_real_distribution<double> sharpe(-1.0, 3.0), fitness(-0.5, 2.5),
          turnover(0.005, 0.9);
      const char* regions[] = {"USA", "CHN", "EUR", "ASI"};
      const char* colors[] = {"RED", "YELLOW", "GREEN", "BLUE", "PURPLE"};
      for (int i = 0; i < kLibrarySize; ++i) {
        char id[16], created[40];
        std::snprintf(id, sizeof id, "L%07d", i);
        std::snprintf(created, sizeof created, "2025-%02d-%02dT%02d:%02d:00-05:00", 1 + i % 12,
                      1 + i % 28, i % 24, i % 60);
        stmt->reset();
        stmt->bind_text(1, id)
            .bind_text(2, "rank(ts_mean(close, " + std::to_string(i % 40) + "))")
            .bind_text(3, created)
            .bind_text(4, std::string("alpha_") + id)
            .bind_text(5, colors[i % 5])
            .bind_text(6, std::string(i % 3 ? "analyst4" : "pv1") + "_USA_step" +
                              std::to_string(1 + i % 3))
            .bind_text(7, regions[i % 4])
            .bind_double(8, sharpe(rng))
            .bind_double(9, fitness(rng))
            .bind_double(10, turnover(rng));
        if (!stmt->run().ok()) std::abort();
      }
    }
    if (!db->exec("COMMIT").ok()) std::abort();
  }
  ~Library() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Library& library() {
  static Library lib;
  return lib;
}

// One page as the list command answers it: a region and a Sharpe filter, sorted by
// Sharpe, the third page of 50.
void BM_ListLocalAlphasPage(benchmark::State& bench) {
  auto& lib = library();
  LocalAlphaListQuery q;
  q.region = "usa";
  q.sharpe_gte = 1.0;
  q.sort_by = "sharpe";
  q.limit = 50;
  q.offset = 100;
  for (auto _ : bench) {
    auto db = open_active_workspace_db(lib.state->storage);
    auto answer = list_local_alphas(*db, q);
    if (!answer.ok() || (*answer)["items"].size() != 50) std::abort();
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_ListLocalAlphasPage)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The same page for the qualified category, whose rule reads every row's checks.
void BM_ListLocalAlphasQualifiedPage(benchmark::State& bench) {
  auto& lib = library();
  LocalAlphaListQuery q;
  q.category = "qualified";
  q.sort_by = "fitness";
  q.limit = 50;
  q.offset = 100;
  for (auto _ : bench) {
    auto db = open_active_workspace_db(lib.state->storage);
    auto answer = list_local_alphas(*db, q);
    if (!answer.ok()) std::abort();
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_ListLocalAlphasQualifiedPage)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Shaped as the NumPy matmul reference beside this file (selfcorr_numpy_matmul.py, run
// with selfcorr_vs_numpy.sh): 1,200 axis days, each missing with probability 1/6 (about
// 1,000 dates a series), values from 8 common factors plus noise.
struct FactorSeries {
  std::vector<PnlSeries> targets, peers;
};

const FactorSeries& factor_series() {
  static const FactorSeries data = [] {
    constexpr int kAxisDays = 1200, kFactors = 8;
    std::mt19937 rng(1);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform;
    std::vector<double> factor(kFactors * kAxisDays);
    for (double& f : factor) f = normal(rng);
    auto make = [&](int count) {
      std::vector<PnlSeries> out(count);
      for (PnlSeries& s : out) {
        double load[kFactors];
        for (double& l : load) l = normal(rng);
        for (int d = 0; d < kAxisDays; ++d) {
          double v = 2.0 * normal(rng);
          for (int f = 0; f < kFactors; ++f) v += load[f] * factor[f * kAxisDays + d];
          if (uniform(rng) < 1.0 / 6) continue;
          s.days.push_back(19'000 + d);
          s.values.push_back(v);
        }
      }
      return out;
    };
    FactorSeries fs;
    fs.targets = make(1000);
    fs.peers = make(500);
    return fs;
  }();
  return data;
}

// The highest correlation of every target, its targets split over `workers` threads.
template <class Correlate>
std::vector<double> best_per_target(const std::vector<PnlSeries>& targets, unsigned workers,
                                    Correlate correlate) {
  std::vector<double> best(targets.size(), -2.0);
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w)
    pool.emplace_back([&, w] {
      for (std::size_t t = w; t < targets.size(); t += workers) best[t] = correlate(targets[t]);
    });
  for (auto& th : pool) th.join();
  return best;
}

// As the qualified check computes it: the peers laid out on one day axis once (timed),
// then each target against the whole pool.
void self_correlation_against_pool(benchmark::State& bench, unsigned workers) {
  const FactorSeries& data = factor_series();
  std::vector<const PnlSeries*> members;
  for (const PnlSeries& p : data.peers) members.push_back(&p);
  for (auto _ : bench) {
    const DenseSeriesPool pool = make_dense_series_pool(members);
    auto best = best_per_target(data.targets, workers, [&](const PnlSeries& t) {
      double b = -2.0;
      for (const auto& c : correlate_with_pool(t, pool))
        if (c) b = std::max(b, *c);
      return b;
    });
    benchmark::DoNotOptimize(best.data());
  }
  bench.counters["pairs"] = 1000.0 * 500.0;
  bench.counters["threads"] = workers;
}

// 1,000 targets against 500 peers on every hardware thread, as the NumPy reference's BLAS
// runs.
void BM_SelfCorrelationTargetsAgainstPool(benchmark::State& bench) {
  self_correlation_against_pool(bench, std::max(1u, std::thread::hardware_concurrency()));
}
BENCHMARK(BM_SelfCorrelationTargetsAgainstPool)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// The same on one thread, as the check job runs it.
void BM_SelfCorrelationSingleThread(benchmark::State& bench) {
  self_correlation_against_pool(bench, 1);
}
BENCHMARK(BM_SelfCorrelationSingleThread)->Unit(benchmark::kMillisecond)->Iterations(3);

// The pairwise merge join alone (the form that answers ill-conditioned pairs), on every
// hardware thread, for comparison.
void BM_SelfCorrelationMergeJoinPairs(benchmark::State& bench) {
  const FactorSeries& data = factor_series();
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  for (auto _ : bench) {
    auto best = best_per_target(data.targets, workers, [&](const PnlSeries& t) {
      double b = -2.0;
      for (const PnlSeries& p : data.peers)
        if (auto c = pearson_on_common_dates(t, p)) b = std::max(b, *c);
      return b;
    });
    benchmark::DoNotOptimize(best.data());
  }
}
BENCHMARK(BM_SelfCorrelationMergeJoinPairs)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
}  // namespace zyq::alphas
