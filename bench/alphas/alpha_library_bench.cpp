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
#include "app_service/alphas/self_correlation.h"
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

PnlSeries random_series(std::mt19937& rng, int dates) {
  std::normal_distribution<double> daily(0.0, 1.0);
  PnlSeries s;
  s.days.reserve(dates);
  s.values.reserve(dates);
  int day = 19'000;
  for (int i = 0; i < dates; ++i) {
    // Trading days: weekends missing, so target and peer calendars differ a little.
    day += (i % 5 == 4) ? 3 : 1;
    if (rng() % 50 == 0) continue;
    s.days.push_back(day);
    s.values.push_back(daily(rng));
  }
  return s;
}

// 1000 targets against 500 peers over about 1000 dates each, split over the machine's
// cores (targets are independent; each worker keeps its own alignment buffers).
void BM_SelfCorrelationTargetsAgainstPool(benchmark::State& bench) {
  std::mt19937 rng(3);
  std::vector<PnlSeries> targets, peers;
  for (int i = 0; i < 1000; ++i) targets.push_back(random_series(rng, 1000));
  for (int i = 0; i < 500; ++i) peers.push_back(random_series(rng, 1000));
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  for (auto _ : bench) {
    std::vector<double> best(targets.size(), -2.0);
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w) {
      pool.emplace_back([&, w] {
        for (std::size_t t = w; t < targets.size(); t += workers)
          for (const auto& p : peers)
            if (auto c = pearson_on_common_dates(targets[t], p)) best[t] = std::max(best[t], *c);
      });
    }
    for (auto& th : pool) th.join();
    benchmark::DoNotOptimize(best.data());
  }
  bench.counters["pairs"] = 1000.0 * 500.0;
  bench.counters["threads"] = workers;
}
BENCHMARK(BM_SelfCorrelationTargetsAgainstPool)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same on one thread, as the check job runs it.
void BM_SelfCorrelationSingleThread(benchmark::State& bench) {
  std::mt19937 rng(3);
  std::vector<PnlSeries> targets, peers;
  for (int i = 0; i < 1000; ++i) targets.push_back(random_series(rng, 1000));
  for (int i = 0; i < 500; ++i) peers.push_back(random_series(rng, 1000));
  for (auto _ : bench) {
    double sum = 0;
    for (const auto& t : targets)
      for (const auto& p : peers)
        if (auto c = pearson_on_common_dates(t, p)) sum += *c;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_SelfCorrelationSingleThread)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace zyq::alphas
