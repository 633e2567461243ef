// The step-1 pool of 400 MATRIX and 50 VECTOR fields (about 110,000 expressions):
// generating, hashing and storing it.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "app_service/generation/expression_pool.h"
#include "app_service/step1/step1_generator.h"
#include "app_state/app_state.h"
#include "base/expression_hash.h"
#include "storage/db/app_databases.h"
#include "storage/db/expression_pool_store.h"
#include "storage/db/workspace_db.h"

namespace zyq {
namespace {

// 450 fields in all, each name made distinct by its index suffix.
Step1GenerationInput pool_input() {
  Step1GenerationInput input;
  input.config = default_step1_generator_config();
  for (int i = 0; i < 400; ++i) input.fields.push_back({"fnd6_newqv1300_f" + std::to_string(i), "MATRIX"});
  for (int i = 0; i < 50; ++i) input.fields.push_back({"nws12_afterhsz_v" + std::to_string(i), "VECTOR"});
  return input;
}

void BM_Generate(benchmark::State& state) {
  const auto input = pool_input();
  std::size_t n = 0;
  for (auto _ : state) {
    auto out = step1_default_generate(input);
    n = out->expressions.size();
    benchmark::DoNotOptimize(out);
  }
  // The input never changes, so n from the last iteration holds for every one, and items equal
  // iterations times expressions.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.counters["expressions"] = static_cast<double>(n);
}
BENCHMARK(BM_Generate)->Unit(benchmark::kMillisecond)->UseRealTime();

// Generation, de-duplication, whitespace normalisation and hashing of every expression.
void BM_GenerateAndHash(benchmark::State& state) {
  const auto input = pool_input();
  std::size_t n = 0;
  for (auto _ : state) {
    auto out = step1_default_generate(input);
    // The generated expressions are moved in, so out is spent after this call.
    auto rows = PoolRows::number_and_hash(std::move(out->expressions), 5);
    n = rows.size();
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_GenerateAndHash)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HashOnly(benchmark::State& state) {
  // Generating once outside the loop leaves only expression_hash inside the timed region.
  const auto out = step1_default_generate(pool_input());
  const auto& exprs = out->expressions;
  for (auto _ : state)
    for (const auto& e : exprs) benchmark::DoNotOptimize(expression_hash(e));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * exprs.size()));
}
BENCHMARK(BM_HashOnly)->Unit(benchmark::kMillisecond);

// The whole pool built and written in one transaction into a new encrypted workspace, as
// the first build of a data set does.
void BM_BuildAndStore(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("zyq-bench-gen-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  {
    // This scope ends before remove_all, so the app state and its storage are released before
    // their directory is deleted.
    auto app_state = make_app_state(BrainApiConfig{}, "", make_app_storage(dir, std::string(64, 'b')));
    const auto input = pool_input();
    int round = 0;
    for (auto _ : state) {
      state.PauseTiming();
      // Each round activates a new workspace (bench0, bench1, …), so every timed write lands in an
      // empty pool. The activation itself runs untimed.
      auto st = activate_brain_workspace(*app_state, "bench" + std::to_string(round++), [](InterruptedRunNotice) {});
      if (!st.ok()) state.SkipWithError(st.error().message().c_str());
      state.ResumeTiming();
      auto out = step1_default_generate(input);
      auto rows = PoolRows::number_and_hash(std::move(out->expressions), 5);
      // The timed part covers generation, numbering and hashing, and this one replace_pool_rows
      // call.
      st = replace_pool_rows(app_state->storage, "bench:USA:1:TOP3000:EQUITY", "step1_default", "bench", rows);
      if (!st.ok()) state.SkipWithError(st.error().message().c_str());
    }
  }
  // This is the throwing overload, so a failed cleanup surfaces as an exception.
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BuildAndStore)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace zyq
