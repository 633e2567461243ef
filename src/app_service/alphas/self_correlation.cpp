#include "app_service/alphas/self_correlation.h"

#include <algorithm>
#include <cmath>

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
    if (stmt.is_null(0)) continue;
    pool.push_back({stmt.text(0), stmt.opt_text(1), stmt.opt_real(2)});
  }
  return &ctx.peer_pool_cache.emplace(region, std::move(pool)).first->second;
}

}  // namespace

std::optional<double> pearson_on_common_dates(const PnlSeries& x, const PnlSeries& y) {
  // The aligned pairs, reused across calls of one thread (the correlation runs once per
  // target and peer).
  thread_local std::vector<double> xs, ys;
  const std::size_t nx = x.size(), ny = y.size();
  const std::size_t room = std::min(nx, ny) + 1;
  if (xs.size() < room) {
    xs.resize(room);
    ys.resize(room);
  }
  const std::int32_t* xd = x.days.data();
  const std::int32_t* yd = y.days.data();
  const double* xv = x.values.data();
  const double* yv = y.values.data();
  double* ax = xs.data();
  double* ay = ys.data();
  // Merge join without branches on the data: the pair is always written at n and kept
  // only when the days are equal; the smaller side (both when equal) moves on.
  std::size_t i = 0, j = 0, n = 0;
  while (i < nx && j < ny) {
    const std::int32_t a = xd[i], b = yd[j];
    ax[n] = xv[i];
    ay[n] = yv[j];
    n += a == b;
    i += a <= b;
    j += b <= a;
  }
  if (n < 2) return std::nullopt;
  double sum_x = 0, sum_y = 0;
  for (std::size_t k = 0; k < n; ++k) {
    sum_x += ax[k];
    sum_y += ay[k];
  }
  const double mean_x = sum_x / static_cast<double>(n), mean_y = sum_y / static_cast<double>(n);
  double cov = 0, sxx = 0, syy = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const double dx = ax[k] - mean_x, dy = ay[k] - mean_y;
    cov += dx * dy;
    sxx += dx * dx;
    syy += dy * dy;
  }
  const double denominator = std::sqrt(sxx) * std::sqrt(syy);
  if (denominator == 0) return std::nullopt;
  return cov / denominator;
}

Result<const PnlSeries*> load_cached_pnl_series(SelfCorrelationContext& ctx,
                                                const std::string& alpha_id) {
  if (auto f = ctx.pnl_failure_memo.find(alpha_id); f != ctx.pnl_failure_memo.end())
    return make_error(f->second);
  if (auto s = ctx.pnl_series_memo.find(alpha_id); s != ctx.pnl_series_memo.end())
    return &s->second;
  ZYQ_TRY(auto got, get_or_fetch_pnl_series(ctx.workspace, ctx.client, ctx.pacing(), alpha_id));
  if (auto* series = std::get_if<PnlSeries>(&got))
    return &ctx.pnl_series_memo.emplace(alpha_id, std::move(*series)).first->second;
  const PnlSeriesFailure& failure = std::get<PnlSeriesFailure>(got);
  std::string text = failure.error.message();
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
  SubmittabilityOutcome outcome;
  for (const PeerAlpha& peer : *pool) {
    if (peer.alpha_id == alpha_id) continue;
    auto series = load_cached_pnl_series(ctx, peer.alpha_id);
    if (!series.ok()) continue;
    // The memo may rehash when a peer is added; `target` stays valid because
    // unordered_map never moves its elements.
    if (auto c = pearson_on_common_dates(*target, **series))
      outcome.peer_correlations.push_back({peer.alpha_id, peer.name, *c, peer.sharpe});
  }
  std::stable_sort(outcome.peer_correlations.begin(), outcome.peer_correlations.end(),
                   [](const PeerCorrelation& a, const PeerCorrelation& b) {
                     return a.correlation > b.correlation;
                   });
  if (!outcome.peer_correlations.empty())
    outcome.self_correlation = outcome.peer_correlations.front().correlation;
  return outcome;
}

}  // namespace zyq::alphas
