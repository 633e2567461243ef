#pragma once
// The local estimate of BRAIN's self-correlation check: the Pearson correlation of a
// target's daily profit and loss with that of every submitted, active alpha of its
// region, over the days both series hold. One context serves every target of a check
// run, so each series and each region's peer pool is read at most once per run.

#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "app_service/alphas/bound_workspace.h"
#include "app_service/alphas/pnl_series.h"
#include "app_service/alphas/self_correlation_pool.h"
#include "base/clock.h"
#include "base/result.h"
#include "wqb/client/brain_client.h"

namespace zyq::alphas {

struct PeerAlpha {
  std::string alpha_id;
  std::optional<std::string> name;
  std::optional<double> sharpe;  // in-sample when known, else the listed one
};

struct PeerCorrelation {
  std::string alpha_id;
  std::optional<std::string> name;
  double correlation = 0;
  std::optional<double> sharpe;  // the peer's, for the override rule
};

struct SubmittabilityOutcome {
  std::optional<double> self_correlation;          // the highest of the list
  std::vector<PeerCorrelation> peer_correlations;  // highest first; ties keep pool order
};

struct SelfCorrelationContext {
  BoundWorkspace workspace;
  BrainClient client;
  Clock& clock;
  PnlRequestGate& gate;  // shared with every other fetch of the run
  std::stop_token stop;
  std::unordered_map<std::string, PnlSeries> pnl_series_memo;
  std::unordered_map<std::string, std::string> pnl_failure_memo;
  std::unordered_map<std::string, std::vector<PeerAlpha>> peer_pool_cache;
  // Per region text, the series of the pool's peers that have one, on one day axis.
  std::unordered_map<std::string, DenseSeriesPool> dense_pool_cache;

  PnlFetchPacing pacing() { return {clock, gate, stop}; }
};

// Memo, then the cache table, then BRAIN (the fetched series is stored). A failure is
// remembered for the rest of the run.
Result<const PnlSeries*> load_cached_pnl_series(SelfCorrelationContext& ctx,
                                                const std::string& alpha_id);

Result<SubmittabilityOutcome> check_alpha_submittability(SelfCorrelationContext& ctx,
                                                         const std::string& alpha_id);

}  // namespace zyq::alphas
