/*
 * Scores one target against the submitted, active alphas of its region. It finds the target's
 * region, loads the target's profit-and-loss series and the region's peer pool, loads each peer's
 * series, and correlates the target with the pool laid out on one day axis. The peers come back
 * sorted by correlation. Every cache lives in the context and is filled lazily, so the first
 * target of a region pays for the pool query, the peers' series and the layout, and later targets
 * reuse them.
 */
#include "app_service/alphas/self_correlation.h"

#include <algorithm>

#include "app_service/alphas/local_alpha_query.h"
#include "wqb/client/alpha.h"

namespace zyq::alphas {
namespace {

constexpr const char* kMissingRegion = "目标 alpha 缺少 region，无法选择 peer 池";

Result<std::string> target_region(SelfCorrelationContext& ctx, const std::string& alpha_id) {
  {
    ZYQ_TRY(auto db, ctx.workspace.open());
    ZYQ_TRY(auto stmt, db.prepare("SELECT region FROM alphas WHERE alpha_id = ?1"));
    stmt.bind_text(1, alpha_id);
    ZYQ_TRY(bool row, stmt.step());
    if (row && !stmt.is_null(0)) return stmt.text(0);
  }
  ZYQ_TRY(auto alpha, get_alpha(ctx.client, alpha_id));
  if (!alpha.settings.region) return make_error(kMissingRegion);
  return *alpha.settings.region;
}

Result<const std::vector<PeerAlpha>*> peer_pool(SelfCorrelationContext& ctx,
                                                const std::string& region) {
  // The cache is keyed by the region text as received, while the query compares it upper-cased.
  if (auto it = ctx.peer_pool_cache.find(region); it != ctx.peer_pool_cache.end())
    return &it->second;
  ZYQ_TRY(auto db, ctx.workspace.open());
  ZYQ_TRY(
      auto stmt,
      db.prepare(
          "\n            SELECT alpha_id, name, COALESCE(is_sharpe, sharpe)\n"
          "            FROM alphas\n"
          "            WHERE UPPER(COALESCE(region, '')) = ?\n"
          "              AND COALESCE(date_submitted, '') <> ''\n"
          "              AND UPPER(COALESCE(status, '')) = 'ACTIVE'\n"
          "            ORDER BY COALESCE(date_submitted, '') DESC, alpha_id DESC\n            "));
  stmt.bind_text(1, unicode_upper(region));
  std::vector<PeerAlpha> pool;
  while (true) {
    ZYQ_TRY(bool row, stmt.step());
    if (!row) break;
    // Rows with a NULL alpha_id are skipped.
    if (stmt.is_null(0)) continue;
    pool.push_back({stmt.text(0), stmt.opt_text(1), stmt.opt_real(2)});
  }
  return &ctx.peer_pool_cache.emplace(region, std::move(pool)).first->second;
}

// Laid out again only when the peers that have a series changed: a peer whose load failed
// without being remembered (a database error) is tried again for the next target.
const DenseSeriesPool& dense_pool(SelfCorrelationContext& ctx, const std::string& region,
                                  std::vector<const PnlSeries*> series) {
  auto it = ctx.dense_pool_cache.find(region);
  if (it == ctx.dense_pool_cache.end() || it->second.members != series)
    it = ctx.dense_pool_cache.insert_or_assign(region, make_dense_series_pool(std::move(series)))
             .first;
  return it->second;
}

}  // namespace

Result<const PnlSeries*> load_cached_pnl_series(SelfCorrelationContext& ctx,
                                                const std::string& alpha_id) {
  // A remembered failure is returned again without another fetch, because the failure memo is
  // consulted before the series memo.
  if (auto f = ctx.pnl_failure_memo.find(alpha_id); f != ctx.pnl_failure_memo.end())
    return make_error(f->second);
  if (auto s = ctx.pnl_series_memo.find(alpha_id); s != ctx.pnl_series_memo.end())
    return &s->second;
  ZYQ_TRY(auto got, get_or_fetch_pnl_series(ctx.workspace, ctx.client, ctx.pacing(), alpha_id));
  if (auto* series = std::get_if<PnlSeries>(&got))
    return &ctx.pnl_series_memo.emplace(alpha_id, std::move(*series)).first->second;
  const PnlSeriesFailure& failure = std::get<PnlSeriesFailure>(got);
  std::string text = failure.error.message();
  // Only a cached series that cannot be read gets the prefixed text; other failures keep their own
  // message.
  if (failure.cause == PnlSeriesFailure::Cause::unreadable_cache)
    text = "failed to deserialize cached pnl series for " + alpha_id + ": " + text;
  ctx.pnl_failure_memo[alpha_id] = text;
  return make_error(std::move(text));
}

Result<SubmittabilityOutcome> check_alpha_submittability(SelfCorrelationContext& ctx,
                                                         const std::string& alpha_id) {
  ZYQ_TRY(std::string region, target_region(ctx, alpha_id));
  ZYQ_TRY(const PnlSeries* target, load_cached_pnl_series(ctx, alpha_id));
  ZYQ_TRY(const std::vector<PeerAlpha>* pool, peer_pool(ctx, region));
  // The peers that have a series, in pool order. The target's own, when it is a peer, is
  // in the memo already and is kept so the laid-out pool serves every target alike.
  std::vector<const PeerAlpha*> held;
  std::vector<const PnlSeries*> series;
  for (const PeerAlpha& peer : *pool) {
    auto s = load_cached_pnl_series(ctx, peer.alpha_id);
    // A peer whose series fails is dropped from both held and series, so the two stay
    // index-aligned with the correlations returned for the pool.
    if (!s.ok()) continue;
    // The memo may rehash when a peer is added; the pointers stay valid because
    // unordered_map never moves its elements.
    held.push_back(&peer);
    series.push_back(*s);
  }
  const std::vector<std::optional<double>> correlations =
      correlate_with_pool(*target, dense_pool(ctx, region, std::move(series)));
  SubmittabilityOutcome outcome;
  for (std::size_t i = 0; i < held.size(); ++i) {
    const PeerAlpha& peer = *held[i];
    // The target itself is skipped, and so is any peer that yields no correlation, for instance
    // with fewer than two common days or zero spread.
    if (peer.alpha_id == alpha_id || !correlations[i]) continue;
    outcome.peer_correlations.push_back({peer.alpha_id, peer.name, *correlations[i], peer.sharpe});
  }
  // stable_sort keeps the pool's order, latest submission first, among peers with equal
  // correlation.
  std::stable_sort(outcome.peer_correlations.begin(), outcome.peer_correlations.end(),
                   [](const PeerCorrelation& a, const PeerCorrelation& b) {
                     return a.correlation > b.correlation;
                   });
  // With no correlated peer, self_correlation stays empty rather than becoming 0.
  if (!outcome.peer_correlations.empty())
    outcome.self_correlation = outcome.peer_correlations.front().correlation;
  return outcome;
}

}  // namespace zyq::alphas
