// Writing list pages of alphas into a workspace the way the synchronisation does: one
// transaction per page of 100, the upsert statement prepared once per page, each page on
// a connection taken from the keyed pool.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "app_service/alphas/alpha_row_upsert.h"
#include "app_state/app_state.h"
#include "json/record.h"
#include "storage/db/app_databases.h"
#include "storage/db/workspace_db.h"

namespace zyq::alphas {
namespace {

constexpr int kAlphaCount = 50'000;
constexpr int kPageSize = 100;

// One alpha as BRAIN lists it, read through the record layer like a real page element.
AlphaItemDto listed_alpha(int i, std::mt19937& rng) {
  // The distributions are rebuilt on each call, but they draw from the caller's engine. With seed
  // 7 and ascending i, a run always produces the same 50,000 alphas.
  std::uniform_real_distribution<double> sharpe(-1.0, 3.0), fitness(-0.5, 2.5), turnover(0.005, 0.9);
  char id[16];
  std::snprintf(id, sizeof id, "B%07d", i);
  // perf() is called once for "is" and once for "os", and each call draws its own turnover, Sharpe
  // and fitness, so the two stages of one alpha differ.
  auto perf = [&] {
    return nlohmann::json{{"pnl", 1.0e6},          {"bookSize", 2.0e7},   {"longCount", 1200 + i % 50},
                          {"shortCount", 1100},    {"turnover", turnover(rng)}, {"returns", 0.12},
                          {"drawdown", 0.05},      {"margin", 0.0008},    {"sharpe", sharpe(rng)},
                          {"fitness", fitness(rng)}, {"startDate", "2019-01-01"},
                          {"checks", nlohmann::json::array({{{"name", "LOW_SHARPE"}, {"result", "PASS"}},
                                                            {{"name", "SELF_CORRELATION"}, {"result", "PENDING"}}})}};
  };
  nlohmann::json j{{"id", id},
                   {"type", "REGULAR"},
                   {"author", "UX12345"},
                   {"settings", {{"instrumentType", "EQUITY"}, {"region", "USA"}, {"universe", "TOP3000"},
                                 {"delay", 1}, {"decay", 5}, {"neutralization", "SUBINDUSTRY"},
                                 {"truncation", 0.08}, {"pasteurization", "ON"}}},
                   {"regular", {{"code", "rank(ts_mean(close, " + std::to_string(5 + i % 30) + "))"}}},
                   {"dateCreated", "2025-01-02T03:04:05-05:00"},
                   {"tags", nlohmann::json::array({"step1_pv1"})},
                   {"classifications", nlohmann::json::array()},
                   {"is", perf()},
                   {"os", perf()}};
  // Going through read_json_value makes each DTO pass the same record checks as a real page
  // element. A JSON shape the record spec rejects aborts the whole benchmark.
  auto a = json::read_json_value<AlphaItemDto>(j);
  if (!a.ok()) std::abort();
  return std::move(a).value();
}

void BM_UpsertListPages(benchmark::State& bench) {
  // The random suffix keeps concurrent or leftover benchmark directories from sharing one
  // workspace.
  const auto dir = std::filesystem::temp_directory_path() / ("alpha-bench-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  auto state = make_app_state({}, "", make_app_storage(dir, std::string(64, 'b')));
  if (!activate_brain_workspace(*state, "BENCH", [](InterruptedRunNotice) {}).ok()) std::abort();
  // Only the path is kept; each page later reopens that same file through open_storage_db.
  auto path = open_active_workspace_db(state->storage)->path();

  std::mt19937 rng(7);
  std::vector<AlphaItemDto> alphas;
  alphas.reserve(kAlphaCount);
  for (int i = 0; i < kAlphaCount; ++i) alphas.push_back(listed_alpha(i, rng));

  for (auto _ : bench) {
    // Emptying the table outside the timed region makes every iteration insert 50,000 new rows
    // rather than update the previous iteration's.
    bench.PauseTiming();
    (void)open_storage_db(state->storage, path)->exec("DELETE FROM alphas");
    bench.ResumeTiming();
    // kAlphaCount must stay a multiple of kPageSize, because the inner loop indexes up to start +
    // kPageSize. Here that is 50,000 / 100 = 500 pages, each with its own connection and one
    // upsert_alpha_batch call.
    for (int start = 0; start < kAlphaCount; start += kPageSize) {
      std::vector<const AlphaItemDto*> page;
      for (int i = start; i < start + kPageSize; ++i) page.push_back(&alphas[i]);
      auto db = open_storage_db(state->storage, path);
      if (!db.ok() || !upsert_alpha_batch(*db, page).ok()) std::abort();
    }
  }
  // For example, 3 iterations report 150,000 items.
  bench.SetItemsProcessed(bench.iterations() * kAlphaCount);
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing at the end of the benchmark.
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_UpsertListPages)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace zyq::alphas
