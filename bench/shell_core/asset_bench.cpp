// Serving an embedded asset: lookup with fall-backs, then Brotli decompression (done anew
// on every request).

#include <benchmark/benchmark.h>

#include <algorithm>

#include "assets/asset_service.h"

namespace {

void BM_ServeIndexPage(benchmark::State& state) {
  for (auto _ : state) {
    auto served = zyq::assets::serve_asset("/brain-login");
    benchmark::DoNotOptimize(served);
  }
}
BENCHMARK(BM_ServeIndexPage);

// The largest script of the build (the front-end application).
void BM_ServeLargestScript(benchmark::State& state) {
  auto table = zyq::assets::embedded_assets();
  const zyq::assets::EmbeddedAsset* largest = nullptr;
  for (const auto& a : table) {
    if (a.key.ends_with(".js") && (!largest || a.plain_size > largest->plain_size)) largest = &a;
  }
  if (!largest) {
    state.SkipWithError("no script embedded");
    return;
  }
  const std::string key(largest->key);
  for (auto _ : state) {
    auto served = zyq::assets::serve_asset(key);
    benchmark::DoNotOptimize(served);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * largest->plain_size));
}
BENCHMARK(BM_ServeLargestScript);

void BM_LookupOnly(benchmark::State& state) {
  auto table = zyq::assets::embedded_assets();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zyq::assets::resolve_asset(table, "/assets/unknown-route"));
  }
}
BENCHMARK(BM_LookupOnly);

}  // namespace
