// The statistics page's two reads over a large workspace: 100,000 alphas with BRAIN-sized
// check lists and 1,000 step runs. Each iteration takes its connection from the keyed
// pool, as the commands do, and writes the answer's JSON.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "app_service/stats/stats_dashboard.h"
#include "app_state/app_state.h"
#include "storage/db/app_databases.h"
#include "storage/db/transaction.h"
#include "storage/db/workspace_db.h"

namespace zyq::stats {
namespace {

// Rows are spread by i modulo small numbers, so these counts set each group's size.
constexpr int kAlphaCount = 100'000;
constexpr int kRunCount = 1'000;

// Each verdict follows its threshold. For example, sharpe 1.3 gives LOW_SHARPE PASS, and turnover
// 0.75 gives LOW_TURNOVER PASS but HIGH_TURNOVER FAIL. snprintf truncates rather than overflowing
// if the text ever exceeds 1,024 bytes.
std::string checks_json(double sharpe, double fitness, double turnover, bool self_corr_fail) {
  char buf[1024];
  std::snprintf(
      buf, sizeof buf,
      R"([{"name":"LOW_SHARPE","result":"%s","limit":1.25,"value":%.4f},)"
      R"({"name":"LOW_FITNESS","result":"%s","limit":1.0,"value":%.4f},)"
      R"({"name":"LOW_TURNOVER","result":"%s","limit":0.01,"value":%.4f},)"
      R"({"name":"HIGH_TURNOVER","result":"%s","limit":0.7,"value":%.4f},)"
      R"({"name":"CONCENTRATED_WEIGHT","result":"PASS"},)"
      R"({"name":"LOW_SUB_UNIVERSE_SHARPE","result":"PASS","limit":0.62,"value":0.9},)"
      R"({"name":"SELF_CORRELATION","result":"%s","limit":0.7},)"
      R"({"name":"MATCHES_COMPETITION","result":"PASS","competitions":[{"id":"challenge","name":"Challenge"}]}])",
      sharpe >= 1.25 ? "PASS" : "FAIL", sharpe, fitness >= 1.0 ? "PASS" : "FAIL", fitness,
      turnover >= 0.01 ? "PASS" : "FAIL", turnover, turnover <= 0.7 ? "PASS" : "FAIL", turnover,
      self_corr_fail ? "FAIL" : "PENDING");
  return buf;
}

// The workspace is built once by workspace() and its directory is removed when the static is
// destroyed at exit.
struct Workspace {
  std::filesystem::path dir;
  std::shared_ptr<AppState> state;

  Workspace() {
    dir = std::filesystem::temp_directory_path() /
          ("stats-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    state = make_app_state({}, "", make_app_storage(dir, std::string(64, 'c')));
    if (!activate_brain_workspace(*state, "BENCH", [](InterruptedRunNotice) {}).ok()) std::abort();
    auto db = open_active_workspace_db(state->storage);
    // All rows go in through one fill call; any failed statement aborts the process before a
    // benchmark runs.
    if (!db.ok() || !fill(*db).ok()) std::abort();
  }
  // The error_code overload keeps the destructor from throwing.
  ~Workspace() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Everything is written inside one in_transaction block begun with kBeginImmediate, and ZYQ_TRY
  // returns the first failing status out of it.
  static Status fill(DbConnection& db) {
    static const char* kDatasets[] = {"pv1",          "fundamental6", "analyst4",     "news12",
                                      "model16",      "option8",      "socialmedia8", "univ1",
                                      "fundamental2", "pv13"};
    // "_usa_1step" fills three of the five slots, so 60 % of the tags end that way.
    static const char* kSteps[] = {"_usa_1step", "_step2", "_step3", "_usa_1step", "_usa_1step"};
    // USA appears twice, so 40 % of the alphas are USA.
    static const char* kRegions[] = {"USA", "USA", "CHN", "EUR", "ASI"};
    static const char* kUniverses[] = {"TOP3000", "TOP1000", "TOP500"};
    static const char* kNeutralizations[] = {"SUBINDUSTRY", "INDUSTRY", "MARKET", "SECTOR"};
    static const char* kColors[] = {"RED", "YELLOW", "GREEN", "BLUE", "PURPLE"};
    static const char* kGrades[] = {"INFERIOR", "AVERAGE", "GOOD", "EXCELLENT", "SPECTACULAR"};
    // The fixed seed gives the same workspace on every run.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> sharpe(-0.5, 2.6), fitness(-0.3, 2.2),
        turnover(0.002, 0.9);
    return in_transaction(db, kBeginImmediate, [&]() -> Status {
      ZYQ_TRY(
          auto alpha,
          db.prepare(
              "INSERT INTO alphas (alpha_id, expression, expression_hash, region, universe, delay, "
              "neutralization, date_created, date_submitted, grade, color, tag, sharpe, fitness, "
              "turnover, "
              "is_sharpe, is_fitness, is_turnover, self_correlation, is_checks_json, "
              "last_synced_at) "
              "VALUES (?1, ?2, '0123456789abcdef', ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
              "?14, "
              "?12, ?13, ?14, ?15, ?16, '2026-06-01T00:00:00Z')"));
      for (int i = 0; i < kAlphaCount; ++i) {
        // Each value is drawn once and bound both to the plain and to the is_ columns (?12 to ?14
        // are reused), and also fed to checks_json, so columns and checks agree.
        const double s = sharpe(rng), f = fitness(rng), t = turnover(rng);
        char id[16], created[40];
        std::snprintf(id, sizeof id, "A%07d", i);
        std::snprintf(created, sizeof created, "2026-%02d-%02dT%02d:%02d:00-05:00", 1 + i % 12,
                      1 + i % 28, i % 24, i % 60);
        // For example, i = 23 gives kDatasets[3] and kSteps[2], which makes "news12_step3".
        const std::string tag = std::string(kDatasets[i % 10]) + kSteps[(i / 10) % 5];
        alpha.reset();
        alpha.bind_text(1, id)
            .bind_text(2, "rank(ts_mean(close, " + std::to_string(5 + i % 40) + "))")
            .bind_text(3, kRegions[i % 5])
            .bind_text(4, kUniverses[(i / 5) % 3])
            .bind_int64(5, i % 7 == 0 ? 0 : 1)
            .bind_text(6, kNeutralizations[(i / 15) % 4])
            .bind_text(7, created)
            .bind_opt_text(8, i % 50 == 0 ? std::optional<std::string>("2026-07-01T10:00:00-04:00")
                                          : std::nullopt)
            .bind_text(9, kGrades[i % 5])
            .bind_text(10, kColors[(i / 3) % 5])
            .bind_text(11, tag)
            .bind_double(12, s)
            .bind_double(13, f)
            .bind_double(14, t)
            .bind_opt_double(
                15, i % 4 == 0 ? std::optional<double>(0.3 + (i % 10) * 0.07) : std::nullopt)
            .bind_text(16, checks_json(s, f, t, i % 97 == 0));
        ZYQ_TRY_STATUS(alpha.run());
      }
      ZYQ_TRY(auto run, db.prepare("INSERT INTO step_runs (id, step_name, strategy_id, dataset_id, "
                                   "region, delay, universe, "
                                   "instrument_type, neutralization, scope_hash, "
                                   "consumption_scope_hash, n_jobs, max_run, status, "
                                   "total_scheduled, total_running, total_completed, "
                                   "total_invalid, created_at, updated_at) "
                                   "VALUES (?1, ?2, 's', 'pv1', 'USA', 1, 'TOP3000', 'EQUITY', "
                                   "'SUBINDUSTRY', 'scope', 'scope', "
                                   "1, 500, 'completed', 500, ?3, ?4, ?5, '2026-06-01T00:00:00Z', "
                                   "'2026-06-01T00:00:00Z')"));
      static const char* kStepNames[] = {"step1", "step2", "step3"};
      // Steps cycle step1, step2, step3. Running counts are i % 5, completed counts 400 to 489,
      // invalid counts i % 13, and every run has 500 scheduled.
      for (int i = 0; i < kRunCount; ++i) {
        run.reset();
        run.bind_text(1, "run-" + std::to_string(i))
            .bind_text(2, kStepNames[i % 3])
            .bind_int64(3, i % 5)
            .bind_int64(4, 400 + i % 90)
            .bind_int64(5, i % 13);
        ZYQ_TRY_STATUS(run.run());
      }
      return ok_status();
    });
  }
};

// The first call builds and fills the workspace before any benchmark loop starts, so filling is
// never timed.
Workspace& workspace() {
  static Workspace w;
  return w;
}

void BM_StatsDashboard(benchmark::State& bench) {
  auto& w = workspace();
  // now is captured once, so every iteration computes against the same instant.
  const auto now = std::chrono::system_clock::now();
  for (auto _ : bench) {
    auto db = open_active_workspace_db(w.state->storage);
    if (!db.ok()) std::abort();
    auto d = load_stats_dashboard(*db, now);
    if (!d.ok()) std::abort();
    // Serialising the answer is part of the timed work, as it is for the command.
    auto text = json::to_json_text(*d);
    benchmark::DoNotOptimize(text);
  }
}
// MinTime keeps repeating until at least 3 seconds of iterations have run.
BENCHMARK(BM_StatsDashboard)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ParameterPerformance(benchmark::State& bench) {
  auto& w = workspace();
  std::size_t rows = 0;
  for (auto _ : bench) {
    auto db = open_active_workspace_db(w.state->storage);
    if (!db.ok()) std::abort();
    auto r = load_parameter_performance(*db);
    if (!r.ok()) std::abort();
    rows = r->size();
    auto text = json::to_json_text(*r);
    benchmark::DoNotOptimize(text);
  }
  // The data never changes between iterations, so the last size stands for every one.
  bench.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ParameterPerformance)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
}  // namespace zyq::stats
