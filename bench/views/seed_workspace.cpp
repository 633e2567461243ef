// bench_views_seed: fills a fresh data folder with a researcher's workspace for the view
// benchmark, in seconds instead of the hours a paced synchronisation would take.
//   bench_views_seed --data-home DIR [--user ID] [--alphas N] [--runs N] [--step3-runs N]
// DIR is what the hosts take as XDG_DATA_HOME. The data folder in it is prepared by the set-up step
// itself (key, bootstrap database) and the workspace of ID activated as a sign-in would; runs are
// created from stored pools by the run creator and finished the way the executor leaves them
// (library rows named, coloured and tagged by the run's labels, counters recounted); the alphas the
// runs do not produce are added as synchronised ones; part of the qualified ones carry a
// self-correlation verdict and a few are submitted.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app_service/alphas/alpha_color.h"
#include "app_service/alphas/alpha_row_upsert.h"
#include "app_service/alphas/check_candidates.h"
#include "app_service/generation/seed_selection.h"
#include "app_service/stage_runner/result_labels.h"
#include "app_service/stage_runner/run_creator.h"
#include "app_service/stage_runner/run_executor.h"
#include "app_service/step1/expression_pool.h"
#include "base/expression_hash.h"
#include "lib/setup.h"
#include "storage/db/app_databases.h"
#include "storage/db/expression_pool_store.h"
#include "storage/db/run_totals.h"
#include "storage/db/timestamp.h"
#include "storage/db/transaction.h"
#include "storage/db/workspace_db.h"
#include "storage/db/workspace_upgrade.h"

namespace zyq::bench_views {
namespace {

using Clock = std::chrono::system_clock;

// Defaults; parse overrides each one from the command line.
struct Options {
  std::filesystem::path data_home;
  std::string user = "UX12345";
  int alphas = 100'000;
  int runs = 1'000;
  int step3_runs = 50;
};

// weight is a market's relative share in make_scope's weighted draw; the weights in markets() sum
// to 100.
struct Market {
  const char* region;
  std::vector<const char*> universes;
  int weight;
};

// seed_synced_alphas draws only from the first three entries (rng() % 3), so synchronised alphas
// are only USA, CHN or EUR.
const std::vector<Market>& markets() {
  static const std::vector<Market> m{{"USA", {"TOP3000", "TOP1000", "TOP500", "TOP200"}, 55},
                                     {"CHN", {"TOP2000U"}, 14},
                                     {"EUR", {"TOP2500", "TOP1200"}, 13},
                                     {"ASI", {"MINVOL1M"}, 10},
                                     {"GLB", {"TOP3000"}, 5},
                                     {"JPN", {"TOP1600"}, 3}};
  return m;
}

struct DataSet {
  const char* id;
  std::vector<const char*> fields;
};

const std::vector<DataSet>& data_sets() {
  static const std::vector<DataSet> d{
      {"pv1", {"close", "open", "vwap", "volume", "returns", "adv20", "cap", "high", "low"}},
      {"fundamental6",
       {"assets", "liabilities", "sales", "ebitda", "cashflow_op", "debt_lt", "equity", "capex"}},
      {"analyst4",
       {"anl4_eps_mean", "anl4_revenue_median", "anl4_netprofit_high", "anl4_ebit_low",
        "anl4_bvps_mean", "anl4_dps_median", "anl4_fcf_mean"}},
      {"news12",
       {"news_pos_sentiment", "news_neg_sentiment", "news_volume", "news_max_up_ret",
        "news_session_range"}},
      {"model16", {"mdl16_value_score", "mdl16_growth_score", "mdl16_quality", "mdl16_momentum"}},
      {"option8", {"opt8_iv_call_30", "opt8_iv_put_30", "opt8_skew", "opt8_volume_ratio"}},
      {"socialmedia8", {"scl8_buzz", "scl8_sentiment", "scl8_mentions"}},
      {"fundamental2", {"fn_roe", "fn_roa", "fn_gross_margin", "fn_current_ratio"}},
  };
  return d;
}

// make_scope draws from only the first three (rng() % 3); synchronised alphas draw from all four.
const char* kNeutralizations[] = {"SUBINDUSTRY", "INDUSTRY", "MARKET", "SECTOR"};
const int kWindows[] = {5, 10, 20, 60, 120, 250};
const char* kGroups[] = {"subindustry", "industry", "sector", "market"};

// a, b and w are passed in that order, so templates that skip b name the window by position as
// %3$d; the result is truncated at 511 characters.
std::string format_text(const char* pattern, const std::string& a, const std::string& b, int w) {
  char buf[512];
  std::snprintf(buf, sizeof buf, pattern, a.c_str(), b.c_str(), w);
  return buf;
}

// A data set's fields: the named ones, then numbered ones up to 40 (as wide as BRAIN's).
std::vector<std::string> fields_of(const DataSet& ds) {
  // E.g. pv1 has 9 named fields and gains pv1_f009 through pv1_f039, for 40 in all; a set with 40
  // or more named fields gains none.
  std::vector<std::string> fields(ds.fields.begin(), ds.fields.end());
  for (int i = static_cast<int>(fields.size()); i < 40; ++i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s_f%03d", ds.id, i);
    fields.push_back(buf);
  }
  return fields;
}

// The step-1 pool of one data set: templates over its fields and windows.
std::vector<std::string> step1_expressions(const DataSet& ds) {
  // Per data set: 7 one-field templates × 40 fields × 6 windows = 1680, plus 2 two-field templates
  // × 90 ordered pairs × 2 windows = 360, for 2040 texts.
  static const char* kOne[] = {
      "ts_rank(winsorize(ts_backfill(%s, 120), std=4), %3$d)",
      "zscore(ts_delta(ts_backfill(%s, 60), %3$d))",
      "rank(ts_mean(%s, %3$d) / ts_std_dev(%1$s, %3$d))",
      "-ts_decay_linear(rank(%s), %3$d)",
      "group_neutralize(ts_zscore(%s, %3$d), subindustry)",
      "ts_av_diff(ts_backfill(%s, 120), %3$d)",
      "rank(ts_regression(%s, ts_step(1), %3$d))",
  };
  static const char* kTwo[] = {"ts_corr(rank(%s), rank(%s), %d)",
                               "rank(%s) - rank(ts_mean(%s, %d))"};
  const std::vector<std::string> fields = fields_of(ds);
  // Pairs come from the first 10 fields only; for socialmedia8, with 3 named fields, that takes in
  // numbered ones as well.
  const std::size_t paired = std::min<std::size_t>(fields.size(), 10);
  std::vector<std::string> out;
  for (const char* t : kOne)
    for (const auto& f : fields)
      for (int w : kWindows) out.push_back(format_text(t, f, "", w));
  for (const char* t : kTwo)
    for (std::size_t i = 0; i < paired; ++i)
      for (std::size_t j = 0; j < paired; ++j)
        if (i != j)
          for (int w : {20, 60}) out.push_back(format_text(t, fields[i], fields[j], w));
  return out;
}

// Sequence numbers start at 1 in text order; every entry gets the same decay.
std::vector<PoolExpression> numbered(const std::vector<std::string>& texts, int decay) {
  std::vector<PoolExpression> pool;
  pool.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
    pool.push_back({texts[i], expression_hash(texts[i]), i + 1, decay});
  return pool;
}

// Steps 2 and 3 wrap earlier expressions in group operators and trade conditions.
std::vector<std::string> wrapped_expressions(int step, const std::vector<std::string>& inner) {
  static const char* kStep2[] = {"group_rank(%s, %s)", "group_zscore(%s, %s)",
                                 "group_neutralize(%s, %s)"};
  static const char* kStep3[] = {"trade_when(ts_arg_max(volume, 10) < 1, %s, -1)",
                                 "trade_when(volume > adv20, %s, abs(returns) > 0.1)",
                                 "trade_when(ts_rank(cap, 60) > 0.5, %s, -1)"};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (step == 2) {
      for (const char* t : kStep2)
        for (const char* g : kGroups) {
          char buf[640];
          std::snprintf(buf, sizeof buf, t, inner[i].c_str(), g);
          out.push_back(buf);
        }
    } else {
      for (const char* t : kStep3) {
        char buf[640];
        std::snprintf(buf, sizeof buf, t, inner[i].c_str());
        out.push_back(buf);
      }
    }
  }
  return out;
}

// E.g. 16:00:00 UTC becomes "…T12:00:00-04:00": four hours are taken off and the result is printed
// as UTC with the offset written literally.
std::string brain_time(Clock::time_point t) {
  // BRAIN writes its times in New York time with the offset; a fixed -04:00 serves.
  const auto local = t - std::chrono::hours(4);
  const std::time_t secs = Clock::to_time_t(local);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S-04:00", &tm);
  return buf;
}

AlphaCheckDto check(const char* name, const char* result, std::optional<double> limit,
                    std::optional<double> value) {
  AlphaCheckDto c;
  c.name = name;
  c.result = result;
  c.limit = limit;
  c.value = value;
  return c;
}

// Graded on sharpe + fitness; e.g. sharpe 1.5 and fitness 1.0 give 2.5, which is GOOD.
const char* grade_of(double sharpe, double fitness) {
  const double q = sharpe + fitness;
  if (q >= 4.2) return "SPECTACULAR";
  if (q >= 3.2) return "EXCELLENT";
  if (q >= 2.3) return "GOOD";
  if (q >= 1.2) return "AVERAGE";
  return "INFERIOR";
}

// The Seeder creates it with the fixed seed 23 and draws all its other numbers from the same
// engine through rng(), so the same options and standard library give the same workspace.
class AlphaMaker {
 public:
  AlphaMaker(std::uint32_t seed, std::string author) : rng_(seed), author_(std::move(author)) {}

  // An alpha as BRAIN lists it after its simulation; `quality` shifts the metrics (later
  // steps start from better seeds).
  AlphaItemDto make(const std::string& id, const std::string& code, const std::string& region,
                    const std::string& universe, int delay, const std::string& neutralization,
                    int decay, double quality, Clock::time_point created) {
    // Sharpe is normal around 0.45 + quality and rounded to cents; turnover is lognormal with
    // median 0.12, capped at 0.95.
    std::normal_distribution<double> sharpe_d(0.45 + quality, 0.75);
    std::normal_distribution<double> noise(0, 0.25);
    std::lognormal_distribution<double> turnover_d(std::log(0.12), 0.8);
    const double sharpe = std::round(sharpe_d(rng_) * 100) / 100;
    const double turnover = std::min(0.95, turnover_d(rng_));
    // Fitness is sharpe × sqrt(0.12 / turnover) × 0.55 plus noise; e.g. sharpe 1.5 at turnover
    // 0.12 gives 0.825 before noise. The 0.01 floor holds the ratio above zero.
    const double fitness =
        std::round((sharpe * std::sqrt(std::max(0.01, 0.12 / turnover)) * 0.55 + noise(rng_)) *
                   100) /
        100;
    const double returns = std::max(-0.2, sharpe * 0.045 + noise(rng_) * 0.05);
    // The factor lies between 0.45 and 0.94, so sub_sharpe always has sharpe's sign and a smaller
    // size.
    const double sub_sharpe = std::round(sharpe * (0.45 + (rng_() % 50) / 100.0) * 100) / 100;

    AlphaItemDto a;
    a.id = id;
    a.type = "REGULAR";
    a.author = author_;
    a.settings.instrument_type = "EQUITY";
    a.settings.region = region;
    a.settings.universe = universe;
    a.settings.delay = delay;
    a.settings.decay = decay;
    a.settings.neutralization = neutralization;
    a.settings.truncation = 0.08;
    a.settings.pasteurization = "ON";
    a.settings.unit_handling = "VERIFY";
    a.settings.nan_handling = "OFF";
    a.settings.language = "FASTEXPR";
    a.settings.visualization = false;
    // The third field is 2 plus one per 24 characters of code.
    a.regular =
        AlphaRegularDto{code, std::nullopt, static_cast<std::int32_t>(2 + code.size() / 24)};
    a.date_created = brain_time(created);
    a.date_modified = a.date_created;
    a.favorite = false;
    a.hidden = false;
    a.grade = grade_of(sharpe, fitness);
    a.stage = "IS";
    a.status = "UNSUBMITTED";

    AlphaPerformanceDto is;
    is.pnl = std::round(sharpe * 1.8e6);
    is.book_size = 2.0e7;
    is.long_count = 900 + static_cast<int>(rng_() % 700);
    is.short_count = 900 + static_cast<int>(rng_() % 700);
    is.turnover = turnover;
    is.returns = returns;
    is.drawdown = std::clamp(0.25 - sharpe * 0.06 + noise(rng_) * 0.1, 0.01, 0.6);
    is.margin = returns / std::max(0.01, turnover) / 250;
    is.sharpe = sharpe;
    is.fitness = fitness;
    is.start_date = "2019-01-20";
    // SELF_CORRELATION stays PENDING here; seed_verdicts later saves results for some of the
    // qualified alphas.
    is.checks = {
        check("LOW_SHARPE", sharpe >= 1.25 ? "PASS" : "FAIL", 1.25, sharpe),
        check("LOW_FITNESS", fitness >= 1.0 ? "PASS" : "FAIL", 1.0, fitness),
        check("LOW_TURNOVER", turnover >= 0.01 ? "PASS" : "FAIL", 0.01, turnover),
        check("HIGH_TURNOVER", turnover <= 0.7 ? "PASS" : "FAIL", 0.7, turnover),
        check("CONCENTRATED_WEIGHT", rng_() % 40 == 0 ? "FAIL" : "PASS", std::nullopt,
              std::nullopt),
        check("LOW_SUB_UNIVERSE_SHARPE", sub_sharpe >= 0.62 ? "PASS" : "FAIL", 0.62, sub_sharpe),
        check("SELF_CORRELATION", "PENDING", 0.7, std::nullopt),
        check("MATCHES_COMPETITION", "PASS", std::nullopt, std::nullopt),
    };
    a.is = std::move(is);
    // The colour is worked out from the checks, so it must come after they are filled in.
    a.color = alphas::alpha_color_from_checks(a);
    return a;
  }

  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
  std::string author_;
};

// Seeding has no recovery: any failed step prints its label and the error, then exits with status
// 1.
[[noreturn]] void die(const std::string& what, const Error& error) {
  std::fprintf(stderr, "bench_views_seed: %s: %s\n", what.c_str(), error.message().c_str());
  std::exit(1);
}

// Returns the value of a successful result; otherwise it dies with the label.
template <class T>
T need(Result<T> r, const std::string& what) {
  if (!r.ok()) die(what, r.error());
  return std::move(r).value();
}

void need(const Status& s, const std::string& what) {
  if (!s.ok()) die(what, s.error());
}

struct Scope {
  int step = 1;
  const DataSet* ds = nullptr;
  std::string region, universe, neutralization;
  int delay = 1;
  std::string scope_key;
  std::string strategy_id;
};

// A scope of a step: data set, market and neutralisation, drawn with the markets' weights.
Scope make_scope(int step, std::mt19937& rng) {
  int total = 0;
  for (const auto& m : markets()) total += m.weight;
  int draw = static_cast<int>(rng() % total);
  const Market* market = &markets().front();
  for (const auto& m : markets()) {
    if (draw < m.weight) {
      market = &m;
      break;
    }
    draw -= m.weight;
  }
  Scope s;
  s.step = step;
  s.ds = &data_sets()[rng() % data_sets().size()];
  s.region = market->region;
  s.universe = market->universes[rng() % market->universes.size()];
  s.neutralization = kNeutralizations[rng() % 3];
  // Delay 0 in about one scope of six.
  s.delay = rng() % 6 == 0 ? 0 : 1;
  s.strategy_id = "step" + std::to_string(step) + "_default";
  if (step == 1) {
    Step1FlowRequest r;
    r.strategy_id = s.strategy_id;
    r.dataset_id = s.ds->id;
    r.region = s.region;
    r.delay = s.delay;
    r.universe = s.universe;
    r.instrument_type = "EQUITY";
    r.neutralization = s.neutralization;
    // The key comes from the step's own key function, built from the same fields the flows use;
    // steps 2 and 3 pass the request's default seed_query.
    s.scope_key = step1_scope_key(r);
  } else if (step == 2) {
    Step2FlowRequest r;
    r.strategy_id = s.strategy_id;
    r.dataset_id = s.ds->id;
    r.region = s.region;
    r.delay = s.delay;
    r.universe = s.universe;
    r.instrument_type = "EQUITY";
    r.neutralization = s.neutralization;
    s.scope_key = step2_scope_key(r, r.seed_query, std::nullopt);
  } else {
    Step3FlowRequest r;
    r.strategy_id = s.strategy_id;
    r.dataset_id = s.ds->id;
    r.region = s.region;
    r.delay = s.delay;
    r.universe = s.universe;
    r.instrument_type = "EQUITY";
    r.neutralization = s.neutralization;
    s.scope_key = step3_scope_key(r, r.seed_query, std::nullopt);
  }
  return s;
}

class Seeder {
 public:
  explicit Seeder(const Options& options) : options_(options), maker_(23, options.user) {}

  void run() {
    // The hosts find their data folder through XDG_DATA_HOME; so does the seeding.
    ::setenv("XDG_DATA_HOME", options_.data_home.c_str(), 1);
    const auto dir = need(resolve_app_data_dir({}), "data folder");
    state_ = need(setup_app_state_in(dir), "set-up step");
    need(activate_brain_workspace(*state_, options_.user, [](InterruptedRunNotice) {}),
         "workspace activation");
    const auto start = Clock::now();
    seed_runs();
    seed_synced_alphas();
    seed_verdicts();
    std::printf("seeded %d alphas and %d runs in %.1f s into %s\n", written_, options_.runs,
                std::chrono::duration<double>(Clock::now() - start).count(),
                state_->storage.app_data_dir.c_str());
  }

 private:
  // Run i of n is created at an even spacing over the last year, the newest last.
  Clock::time_point run_time(int i) const {
    // The duration keeps whole hours, so the division truncates; with 1000 runs, run 0 is 360 days
    // back and run 999 eight hours back.
    return now_ - std::chrono::hours(24 * 360) * (options_.runs - i) / options_.runs;
  }

  void seed_runs() {
    // E.g. 1000 runs and 50 step-3 runs give min(950, 250) = 250 step-2 runs and 700 step-1 runs.
    const int step3 = std::min(options_.step3_runs, options_.runs);
    const int step2 = std::min(options_.runs - step3, options_.runs / 4);
    // Runs produce about nine in ten alphas of the library; the rest come from synchronisation.
    const double per_run = 0.9 * options_.alphas / std::max(1, options_.runs) / 0.88;
    std::mt19937& rng = maker_.rng();
    // A researcher comes back to a few dozen scopes per step.
    std::map<int, std::vector<Scope>> scopes;
    for (int step = 1; step <= 3; ++step) {
      const int count = step == 1 ? 60 : step == 2 ? 30 : 12;
      for (int k = 0; k < count; ++k) scopes[step].push_back(make_scope(step, rng));
    }
    std::map<std::string, bool> stored;
    std::vector<int> steps;
    for (int i = 0; i < options_.runs; ++i) steps.push_back(1);
    // Step-2 runs go to indices 1, 5, 9, …; with few runs the modulo wraps onto indices already
    // set, and fewer step-2 runs result.
    for (int i = 0; i < step2; ++i) steps[(i * 4 + 1) % options_.runs] = 2;
    // Step-3 runs land only on slots still at step 1, with at most runs × 4 tries, so fewer than
    // asked may be placed when few step-1 slots remain.
    for (int i = 0, placed = 0; placed < step3 && i < options_.runs * 4; ++i) {
      int at = static_cast<int>(rng() % options_.runs);
      if (steps[at] == 1) {
        steps[at] = 3;
        ++placed;
      }
    }
    for (int i = 0; i < options_.runs; ++i) {
      const int step = steps[i];
      const double scale = step == 1 ? 1.1 : step == 2 ? 0.75 : 0.6;
      // Scaled by a factor in [0.5, 1.499] and at least 10; e.g. 102.3 × 1.1 × 1.0 truncates to
      // 112.
      const auto max_run = static_cast<std::uint64_t>(
          std::max(10.0, per_run * scale * (0.5 + (rng() % 1000) / 1000.0)));
      const auto at = run_time(i);
      // A scope whose pool is used up is left for another, as the user would.
      for (int attempt = 0;; ++attempt) {
        const Scope& scope = scopes[step][rng() % scopes[step].size()];
        // std::map's operator[] starts an unseen key at false, so a scope's pool is written once,
        // on its first use.
        if (!stored[scope.scope_key]) {
          store_pool(scope);
          stored[scope.scope_key] = true;
        }
        auto run = create_run(scope, max_run, at);
        if (run.ok()) {
          finish_run(scope, run.value(), at, rng() % 7 == 0);
          break;
        }
        if (attempt == 20) die("run creation", run.error());
      }
    }
  }

  // Step 1 stores all 2040 texts. Step 2 keeps every 6th (340 seeds) and wraps each 12 ways
  // (4080). Step 3 keeps every 4th of those (1020) and wraps each 3 ways (3060). Every entry gets
  // decay 5.
  void store_pool(const Scope& scope) {
    std::vector<std::string> texts = step1_expressions(*scope.ds);
    if (scope.step > 1) {
      // Seeds: a spread of the step-1 expressions, as the seed filter would pick them.
      std::vector<std::string> seeds;
      for (std::size_t i = 0; i < texts.size(); i += 6) seeds.push_back(texts[i]);
      texts = wrapped_expressions(2, seeds);
      if (scope.step == 3) {
        std::vector<std::string> inner;
        for (std::size_t i = 0; i < texts.size(); i += 4) inner.push_back(texts[i]);
        texts = wrapped_expressions(3, inner);
      }
    }
    need(replace_pool_expressions(state_->storage, scope.scope_key, scope.strategy_id, scope.ds->id,
                                  numbered(texts, 5)),
         "pool of " + scope.scope_key);
  }

  Result<StepRunRecord> create_run(const Scope& scope, std::uint64_t max_run,
                                   Clock::time_point at) {
    stage_runner::StepRunCreateRequest request;
    request.step_name = "step" + std::to_string(scope.step);
    request.run_id_prefix = request.step_name + "-run";
    request.strategy_id = scope.strategy_id;
    request.dataset_id = scope.ds->id;
    request.region = scope.region;
    request.universe = scope.universe;
    request.instrument_type = "EQUITY";
    request.neutralization = scope.neutralization;
    request.delay = scope.delay;
    request.scope_hash = scope.scope_key;
    // The consumption key is hashed with the same function as the scope's expressions.
    request.consumption_scope_hash = expression_hash(
        consumption_scope_key(request.step_name, scope.scope_key, scope.region, scope.delay,
                              scope.universe, "EQUITY", scope.neutralization));
    request.max_run = max_run;
    request.total_generated = max_run * 3;
    request.pool_reused = true;
    request.concurrency_limit = 1'000'000;  // the seeded runs are finished at once
    // A manual clock set to the run's place in the year, so the run is created with that past time
    // and not today's.
    ManualClock clock(at);
    ZYQ_TRY(auto created, stage_runner::create_step_run(state_->storage, request, clock));
    return std::move(created.run);
  }

  // What the executor leaves behind: each expression simulated (about one in ten invalid)
  // with its alpha in the library, the run completed; or stopped part-way by the user.
  void finish_run(const Scope& scope, const StepRunRecord& run, Clock::time_point created,
                  bool stopped) {
    auto db = need(open_active_workspace_db(state_->storage), "workspace");
    std::mt19937& rng = maker_.rng();
    // Each scheduled expression counts three minutes, and the run finishes after the last one.
    const auto finished = created + std::chrono::minutes(3) * run.total_scheduled;
    const std::string finished_text = format_db_timestamp(finished);
    // A stopped run gets through 20 % to 79 % of its expressions; e.g. 100 scheduled with a draw
    // of 30 gives 50.
    const std::uint64_t done =
        stopped ? run.total_scheduled * (20 + rng() % 60) / 100 : run.total_scheduled;
    const double quality = scope.step == 1 ? 0.0 : scope.step == 2 ? 0.45 : 0.75;
    // One immediate transaction per run, so its expression rows, library rows, totals and status
    // are committed together or not at all.
    need(in_transaction(
             db, kBeginImmediate,
             [&]() -> Status {
               ZYQ_TRY(auto rows, db.prepare("SELECT id, expression, sequence_no, decay FROM "
                                             "step_run_expressions WHERE run_id = ?1 ORDER BY "
                                             "sequence_no"));
               rows.bind_text(1, run.id);
               struct Row {
                 std::string id, expression;
                 std::uint64_t sequence_no;
                 int decay;
               };
               std::vector<Row> expressions;
               while (true) {
                 ZYQ_TRY(bool more, rows.step());
                 if (!more) break;
                 expressions.push_back({rows.text(0), rows.text(1),
                                        static_cast<std::uint64_t>(rows.int64(2)),
                                        static_cast<int>(rows.int64(3))});
               }
               ZYQ_TRY(auto writer, alphas::AlphaRowWriter::prepare(db));
               ZYQ_TRY(
                   auto update,
                   db.prepare("UPDATE step_run_expressions SET status = ?2, simulation_id = ?3, "
                              "alpha_id = ?4, failure_reason = ?5, updated_at = ?6 WHERE id = ?1"));
               std::uint64_t qualified = 0, unqualified = 0;
               for (const Row& e : expressions) {
                 // Rows come in sequence order, so the loop ends at the first one past done, and
                 // the rest keep the state the run creator gave them.
                 if (e.sequence_no > done) break;
                 const auto at = created + std::chrono::minutes(3) * e.sequence_no;
                 const std::string sim = "sim" + std::to_string(rng());
                 update.reset();
                 update.bind_text(1, e.id).bind_text(3, sim).bind_text(6, format_db_timestamp(at));
                 // Once written_ reaches the alpha target, every further expression is marked
                 // invalid, so runs never write more alphas than asked.
                 if (rng() % 10 == 0 || written_ >= options_.alphas) {
                   update.bind_text(2, run_expression_status::kInvalid)
                       .bind_null(4)
                       .bind_text(5, "Attempted to use unknown variable");
                 } else {
                   char id[16];
                   // Run alphas are "R" plus the shared counter; synchronised ones use "S" with
                   // the same counter, so no two ids clash.
                   std::snprintf(id, sizeof id, "R%07d", written_);
                   AlphaItemDto alpha =
                       maker_.make(id, e.expression, run.region, run.universe, run.delay,
                                   run.neutralization, e.decay, quality, at);
                   // Labels are derived from the run and the new alpha and applied before the row
                   // is written, as the executor does.
                   alpha = stage_runner::apply_alpha_labels(
                       std::move(alpha), stage_runner::derive_alpha_labels(run, id, alpha));
                   ZYQ_TRY_STATUS(writer.write(alpha, format_db_timestamp(at)));
                   ++(alphas::is_qualified_alpha(alpha) ? qualified : unqualified);
                   // Kept, with its qualification, for seed_verdicts.
                   qualified_ids_.push_back({id, alphas::is_qualified_alpha(alpha)});
                   ++written_;
                   update.bind_text(2, run_expression_status::kCompleted)
                       .bind_text(4, id)
                       .bind_null(5);
                 }
                 ZYQ_TRY_STATUS(update.run());
               }
               if (stopped) {
                 ZYQ_TRY_STATUS(stop_run_expressions(db, run.id, finished_text));
               }
               // After the recount, the qualified and unqualified totals and the
               // current-expression fields are overwritten with the counts from this loop.
               ZYQ_TRY_STATUS(recount_run_totals(db, run.id, finished_text));
               ZYQ_TRY(
                   auto counts,
                   db.prepare("UPDATE step_runs SET total_qualified = ?2, total_unqualified = ?3, "
                              "current_expression = ?4, current_expression_status = ?5, "
                              "current_expression_updated_at = ?6 WHERE id = ?1"));
               // done can exceed the number of rows read; with none reached, the current
               // expression is written as NULL.
               const std::size_t reached = std::min<std::size_t>(done, expressions.size());
               const Row* last = reached == 0 ? nullptr : &expressions[reached - 1];
               counts.bind_text(1, run.id)
                   .bind_int64(2, static_cast<std::int64_t>(qualified))
                   .bind_int64(3, static_cast<std::int64_t>(unqualified))
                   .bind_opt_text(4, last ? std::optional(last->expression) : std::nullopt)
                   .bind_text(5, run_expression_status::kCompleted)
                   .bind_text(6, finished_text);
               ZYQ_TRY_STATUS(counts.run());
               return update_step_run_status(
                   db, run.id, stopped ? step_run_status::kStopped : step_run_status::kCompleted,
                   stopped ? kUserStopStageText : stage_runner::kStageCompleted, true,
                   finished_text);
             }),
         "finishing " + run.id);
  }

  // Alphas written on BRAIN's site or by older tools, brought in by synchronisation.
  void seed_synced_alphas() {
    // Tops the library up to options_.alphas; if the runs already reached it, the loop does not
    // run. Decays are 4, 6, 8 or 10; creation times fall within the last 400 days; one alpha in
    // three gets a name.
    std::mt19937& rng = maker_.rng();
    auto db = need(open_active_workspace_db(state_->storage), "workspace");
    std::vector<std::vector<std::string>> pools;
    for (const auto& ds : data_sets()) pools.push_back(step1_expressions(ds));
    std::vector<AlphaItemDto> batch;
    while (written_ < options_.alphas) {
      const std::size_t d = rng() % data_sets().size();
      const DataSet& ds = data_sets()[d];
      const Market& market = markets()[rng() % 3];
      const std::vector<std::string>& pool = pools[d];
      char id[16];
      std::snprintf(id, sizeof id, "S%07d", written_);
      const auto at = now_ - std::chrono::minutes(rng() % (60 * 24 * 400));
      AlphaItemDto a = maker_.make(id, pool[rng() % pool.size()], market.region,
                                   market.universes[rng() % market.universes.size()], 1,
                                   kNeutralizations[rng() % 4], 4 + 2 * (rng() % 4), 0.2, at);
      a.tags = {std::string("manual_") + ds.id};
      if (rng() % 3 == 0) a.name = std::string("idea ") + ds.id + " " + std::to_string(written_);
      qualified_ids_.push_back({id, alphas::is_qualified_alpha(a)});
      batch.push_back(std::move(a));
      ++written_;
      // Written in batches of 1000; the last, partial batch goes out when the counter reaches the
      // target.
      if (batch.size() == 1000 || written_ == options_.alphas) {
        // The pointers point into batch and stay valid until it is cleared after the upsert.
        std::vector<const AlphaItemDto*> page;
        for (const auto& x : batch) page.push_back(&x);
        need(alphas::upsert_alpha_batch(db, page), "synchronised alphas");
        batch.clear();
      }
    }
  }

  // Part of the qualified alphas have been checked (some high-correlation ones let
  // through on Sharpe), and a few of them submitted.
  void seed_verdicts() {
    std::mt19937& rng = maker_.rng();
    std::uniform_real_distribution<double> corr(0.15, 0.95);
    std::vector<alphas::SelfCorrelationResult> results;
    std::vector<std::string> submitted;
    for (const auto& [id, qualified] : qualified_ids_) {
      if (!qualified) continue;
      // Of the qualified alphas, about 4 % are submitted, 66 % get a saved self-correlation
      // result, and the remaining 30 % stay pending.
      const unsigned draw = rng() % 100;
      if (draw < 4) {
        submitted.push_back(id);
      } else if (draw < 70) {
        // The correlation is uniform in [0.15, 0.95) and rounded to four decimals; the flag is set
        // only at 0.7 or above, and then in one case of eight.
        const double c = std::round(corr(rng) * 10000) / 10000;
        results.push_back({id, c, c >= 0.7 && rng() % 8 == 0, std::nullopt});
      }
    }
    const alphas::BoundWorkspace ws{state_->storage,
                                    need(open_active_workspace_db(state_->storage), "ws").path()};
    need(alphas::save_self_correlation_result(ws, results, default_clock()), "verdicts");
    auto db = need(open_active_workspace_db(state_->storage), "workspace");
    need(in_transaction(db, kBeginImmediate,
                        [&]() -> Status {
                          // A submitted alpha takes its creation date as its submission date and
                          // moves to stage OS, status ACTIVE.
                          ZYQ_TRY(
                              auto stmt,
                              db.prepare("UPDATE alphas SET date_submitted = date_created, "
                                         "stage = 'OS', status = 'ACTIVE' WHERE alpha_id = ?1"));
                          for (const auto& id : submitted) {
                            stmt.reset();
                            stmt.bind_text(1, id);
                            ZYQ_TRY_STATUS(stmt.run());
                          }
                          return ok_status();
                        }),
         "submissions");
  }

  Options options_;
  AlphaMaker maker_;
  std::shared_ptr<AppState> state_;
  // Taken once at construction, so run times and synchronised creation times share one reference
  // point.
  Clock::time_point now_ = Clock::now();
  // Shared by runs and synchronisation: it numbers the ids, caps the library at options_.alphas
  // and is the count printed at the end.
  int written_ = 0;
  std::vector<std::pair<std::string, bool>> qualified_ids_;
};

// atoi turns non-numeric values into 0; a 0 for --runs is then rejected below.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the argument after the current flag and moves the index past it; a flag given last
    // exits with status 2.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "missing value after %s\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--data-home")
      o.data_home = std::filesystem::absolute(next());
    else if (arg == "--user")
      o.user = next();
    else if (arg == "--alphas")
      o.alphas = std::atoi(next().c_str());
    else if (arg == "--runs")
      o.runs = std::atoi(next().c_str());
    else if (arg == "--step3-runs")
      o.step3_runs = std::atoi(next().c_str());
    else {
      std::fprintf(stderr,
                   "usage: bench_views_seed --data-home DIR [--user ID] [--alphas N] [--runs N] "
                   "[--step3-runs N]\n");
      std::exit(2);
    }
  }
  // Runs must be at least 1, since seed_runs divides by the run count and uses it as a modulus.
  if (o.data_home.empty() || o.runs < 1 || o.alphas < 0) {
    std::fprintf(stderr, "bench_views_seed: --data-home and a positive --runs are required\n");
    std::exit(2);
  }
  return o;
}

}  // namespace
}  // namespace zyq::bench_views

// Any failure inside run() exits from there, so reaching the return means the whole workspace was
// seeded.
int main(int argc, char** argv) {
  zyq::bench_views::Seeder(zyq::bench_views::parse(argc, argv)).run();
  return 0;
}
