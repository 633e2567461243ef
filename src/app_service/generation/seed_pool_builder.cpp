/*
 * The shared step-2 and step-3 builder goes in a fixed order: select seeds, key the pool by the
 * seeds' fingerprint, and then either load the stored pool or generate, store and prune. Progress
 * is emitted at each stage. A SeedPoolRequest is built first from the step's request: its scope
 * key is left empty and its base key has no fingerprint, since both depend on the selected seeds.
 */
#include "app_service/generation/seed_pool_builder.h"

#include <algorithm>

#include "app_service/generation/text_rules.h"
#include "storage/db/app_databases.h"
#include "storage/db/expression_pool_store.h"

namespace zyq {

namespace {

template <class Request, class KeyFn>
SeedPoolRequest seed_pool_request(SeedStep step, const Request& request, KeyFn key) {
  SeedQuery filter = effective_seed_filter(step, request);
  // nullopt makes the key without the fingerprint part; the builder appends ":" and the
  // fingerprint once the seeds are known.
  std::string base = key(request, filter, std::nullopt);
  return {make_run_scope(request, ""), copy_simulation_settings(request), request.max_run, std::move(filter),
          std::move(base)};
}

}  // namespace

SeedPoolRequest make_seed_pool_request(const Step2FlowRequest& request) {
  return seed_pool_request(SeedStep::Step2, request, step2_scope_key);
}
SeedPoolRequest make_seed_pool_request(const Step3FlowRequest& request) {
  return seed_pool_request(SeedStep::Step3, request, step3_scope_key);
}

Result<SeedPoolOutcome> build_seed_expression_pool(const AppStorage& storage,
                                                   const SeedStepProfile& profile,
                                                   const SeedPoolRequest& request,
                                                   const PoolProgressSink* sink) {
  emit_pool_progress(sink, {std::string(profile.select_phase), std::string(profile.select_detail)});

  std::vector<SeedAlpha> seeds;
  {
    ZYQ_TRY(auto db, open_active_workspace_db(storage));
    ZYQ_TRY(seeds, select_seed_alphas_with(db, request.filter));
  }
  if (seeds.empty()) return make_error(std::string(profile.no_seeds));

  const std::uint64_t n = seeds.size();
  const std::string n_text = std::to_string(n);
  // The fingerprint covers every seed's id, decay and expression in selection order, so any change
  // to the seed set gives a new key and misses the stored pool.
  const std::string scope_key = request.base_scope_key + ":" + seed_fingerprint(seeds);

  SeedPoolOutcome out;
  out.run_scope = request.scope_base;
  out.run_scope.scope_key = scope_key;
  out.simulation_settings = request.simulation_settings;
  out.total_seed_count = n;

  ZYQ_TRY(bool exists, count_pool_expressions(storage, scope_key));
  if (exists) {
    // On reuse the current, total and seed counts all equal the seed count n.
    emit_pool_progress(sink, {"已复用本地表达式池", fill_placeholder(profile.reuse_detail, n_text), n, n, n,
                              std::nullopt, std::nullopt, true});
    ZYQ_TRY(auto rows, load_expression_pool(storage, scope_key));
    out.entries = pool_rows_to_entries(std::move(rows));
    out.total_expression_count = out.entries.size();
    out.reused = true;
    return out;
  }

  emit_pool_progress(sink, {"正在生成表达式", fill_placeholder(profile.generate_detail, n_text), n, n, n,
                            std::nullopt, std::nullopt, false});
  const std::string& strategy_id = request.scope_base.strategy_id;
  // The strategy id is only checked on the generating path; a reused pool is returned whatever the
  // request's id.
  if (strategy_id != profile.strategy->id())
    return make_error(fill_placeholder(profile.unknown_strategy, strategy_id));
  ZYQ_TRY(auto generated, profile.strategy->generate(SeedGenerationInput{seeds}));

  std::vector<PoolEntry> entries;
  std::uint64_t k = 0;
  entries.reserve(generated.expression_decays.size());
  // Sequence numbers run from 1 in the generator's output order.
  for (auto& [expression, decay] : generated.expression_decays) entries.push_back({std::move(expression), ++k, decay});
  const std::uint64_t m = entries.size();
  emit_pool_progress(sink, {"正在写入表达式池", fill_placeholder(profile.write_detail, std::to_string(m)), m,
                            m, n, m, std::min<std::uint64_t>(request.max_run, m), false});

  const std::string& dataset_id = request.scope_base.dataset_id;
  // The entries move into the hashed rows and back out after the write, so the texts are not
  // copied.
  auto rows = hash_pool_entries(std::move(entries));
  ZYQ_TRY_STATUS(replace_pool_expressions(storage, scope_key, strategy_id, dataset_id, rows));
  out.entries = pool_rows_to_entries(std::move(rows));
  // Pruning runs only after the new pool is written; if it fails the call returns an error
  // although the new rows are already stored.
  ZYQ_TRY(auto deleted, delete_stale_pools(storage, strategy_id, dataset_id, request.base_scope_key, scope_key));
  (void)deleted;
  out.total_expression_count = m;
  out.reused = false;
  return out;
}

}  // namespace zyq
