// Connection reuse against a fresh keyed open, and storing a 100,000-expression pool
// against a plain prepared-insert loop into the same encrypted database.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app_state/app_state.h"
#include "base/expression_hash.h"
#include "storage/db/app_databases.h"
#include "storage/db/encrypted_db.h"
#include "storage/db/expression_pool_store.h"
#include "storage/db/timestamp.h"
#include "storage/db/transaction.h"
#include "storage/db/workspace_db.h"

namespace zyq {
namespace {

// Both store benchmarks write this many rows per iteration, so their items-per-second figures
// compare directly.
constexpr std::size_t kPoolSize = 100'000;

// One workspace shared by every benchmark in the file. The folder name carries a random number so
// separate benchmark processes do not share a folder. The storage key is 64 'c' characters, the
// workspace "bench" is activated as a sign-in would, and any failure aborts, since no benchmark
// can run without it; path is the workspace database file that the fresh keyed open reads.
struct BenchWorkspace {
  BenchWorkspace() {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / ("zyq-bench-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    state = make_app_state(BrainApiConfig{}, "", make_app_storage(dir, std::string(64, 'c')));
    auto st = activate_brain_workspace(*state, "bench", {});
    if (!st.ok()) std::abort();
    path = dir / workspace_db_file_name("bench");
  }
  ~BenchWorkspace() {
    // The state is released before its folder is removed; the error_code overload keeps a failed
    // removal from throwing out of the destructor.
    state.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  std::filesystem::path path;
  std::shared_ptr<AppState> state;
};

// A function-local static, built on first use and destroyed at exit, so the set-up cost falls
// outside every timed loop.
BenchWorkspace& workspace() {
  static BenchWorkspace w;
  return w;
}

// Built once. The text varies with i % 977, i % 23 + 1 and i % 250; e.g. i = 1000 gives
// "ts_rank(ts_delta(field_23, 12), 0)". 977 × 23 × 250 exceeds 100,000, so every text is distinct.
// sequence_no runs from 1 and decay is always 4.
const std::vector<PoolExpression>& pool() {
  static const std::vector<PoolExpression> entries = [] {
    std::vector<PoolExpression> out;
    out.reserve(kPoolSize);
    for (std::size_t i = 0; i < kPoolSize; ++i) {
      std::string expression = "ts_rank(ts_delta(field_" + std::to_string(i % 977) + ", " +
                               std::to_string(i % 23 + 1) + "), " + std::to_string(i % 250) + ")";
      std::string hash = expression_hash(expression);
      out.push_back({std::move(expression), std::move(hash), i + 1, 4});
    }
    return out;
  }();
  return entries;
}

// Empties the table before each timed store, so every iteration inserts into the same empty state;
// any failure aborts.
void clear_expressions() {
  auto db = open_active_workspace_db(workspace().state->storage);
  if (!db.ok() || !db->exec("DELETE FROM expressions").ok()) std::abort();
}

// Times repeated calls to open_active_workspace_db on the same storage, against the direct keyed
// open below; DoNotOptimize keeps the call from being dropped.
void BM_WorkspaceConnectionReused(benchmark::State& s) {
  auto& storage = workspace().state->storage;
  for (auto _ : s) {
    auto db = open_active_workspace_db(storage);
    benchmark::DoNotOptimize(db.ok());
  }
}
BENCHMARK(BM_WorkspaceConnectionReused)->Unit(benchmark::kMicrosecond);

// Opens the workspace file itself with the storage's key on every iteration, fixed at 10
// iterations.
void BM_WorkspaceConnectionFreshKeyedOpen(benchmark::State& s) {
  const auto& w = workspace();
  for (auto _ : s) {
    auto db = open_encrypted_db(w.path, *w.state->storage.db_key);
    benchmark::DoNotOptimize(db.ok());
  }
}
BENCHMARK(BM_WorkspaceConnectionFreshKeyedOpen)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_StorePool100k(benchmark::State& s) {
  const auto& entries = pool();
  auto& storage = workspace().state->storage;
  for (auto _ : s) {
    // Timing is paused so the DELETE is not counted against the store.
    s.PauseTiming();
    clear_expressions();
    s.ResumeTiming();
    auto st = replace_pool_expressions(storage, "bench:scope", "strategy", "dataset", entries);
    if (!st.ok()) s.SkipWithError(st.error().full().c_str());
  }
  s.SetItemsProcessed(static_cast<int64_t>(s.iterations() * entries.size()));
}
BENCHMARK(BM_StorePool100k)->Unit(benchmark::kMillisecond)->Iterations(5);

// The baseline: one transaction, one prepared INSERT, every parameter bound per row.
void BM_PlainPreparedInsertLoop100k(benchmark::State& s) {
  const auto& entries = pool();
  auto& storage = workspace().state->storage;
  for (auto _ : s) {
    s.PauseTiming();
    clear_expressions();
    s.ResumeTiming();
    auto db = open_active_workspace_db(storage);
    if (!db.ok()) std::abort();
    // One timestamp is taken for every row, outside the row loop.
    const std::string now = db_timestamp_now();
    auto st = in_transaction(*db, kBeginDeferred, [&]() -> Status {
      // The INSERT has no column list, so the nine parameters must match the table's column count
      // and order.
      ZYQ_TRY(auto insert, db->prepare("INSERT INTO expressions VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
      for (const auto& e : entries) {
        // Reset before rebinding, so the one prepared statement is reused for every row.
        insert.reset();
        // Ids and scope are prefixed "plain", keeping these rows apart from the pool rows of the
        // other benchmark.
        insert.bind_text(1, "plain:" + std::to_string(e.sequence_no))
            .bind_text(2, "plain")
            .bind_text(3, "strategy")
            .bind_text(4, "dataset")
            .bind_text(5, e.expression)
            .bind_text(6, e.expression_hash)
            .bind_int64(7, static_cast<std::int64_t>(e.sequence_no))
            .bind_int64(8, e.decay)
            .bind_text(9, now);
        ZYQ_TRY_STATUS(insert.run());
      }
      return ok_status();
    });
    if (!st.ok()) s.SkipWithError(st.error().full().c_str());
  }
  s.SetItemsProcessed(static_cast<int64_t>(s.iterations() * entries.size()));
}
BENCHMARK(BM_PlainPreparedInsertLoop100k)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace zyq
