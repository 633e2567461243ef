#include "app_service/alphas/self_correlation_pool.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace zyq::alphas {

std::optional<double> pearson_on_common_dates(const PnlSeries& x, const PnlSeries& y) {
  // The aligned pairs, reused across calls of one thread.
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

namespace {

constexpr std::size_t kWordSlots = 64;
constexpr std::size_t kChunkSlots = 8;   // the widest kernel's lanes; block ranges align to it
constexpr std::size_t kWideBlock = 4;    // peers summed at once by the widest kernel
constexpr std::size_t kNarrowBlock = 2;  // by the others, which have half the registers
constexpr std::size_t kMaxBlock = kWideBlock;

// The one-pass difference Σt² − (Σt)²/n keeps its digits while the common days' spread is
// at least this share of their centred sum of squares; below it (a side constant or nearly
// so there, or its mean there far from the series' own), the two-pass form decides.
constexpr double kMinSpreadShare = 0.25;

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

std::size_t mask_words(const DenseSeriesPool& pool) { return pool.width / kWordSlots; }

// Writes a series onto the axis of the pool: row and mask are zero on entry. Days that no
// member holds are left out; they are common to no pair.
DenseSpan lay_out(const PnlSeries& s, const DenseSeriesPool& pool, double* row,
                  std::uint64_t* mask) {
  DenseSpan span;
  if (s.empty()) return span;
  double sum = 0;
  for (double v : s.values) sum += v;
  const double mean = sum / static_cast<double>(s.size());
  span.finite = std::isfinite(sum);
  span.begin = pool.width;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::int64_t at = std::int64_t{s.days[i]} - pool.first_day;
    if (at < 0 || at >= static_cast<std::int64_t>(pool.slot_of_day.size())) continue;
    const std::int32_t slot = pool.slot_of_day[static_cast<std::size_t>(at)];
    if (slot < 0) continue;
    const auto k = static_cast<std::size_t>(slot);
    row[k] = s.values[i] - mean;
    mask[k / kWordSlots] |= std::uint64_t{1} << (k % kWordSlots);
    span.begin = std::min(span.begin, k);
    span.end = k + 1;
  }
  if (span.end == 0) span.begin = 0;
  return span;
}

struct BlockInput {
  const double* t;
  const std::uint64_t* t_mask;
  const double* p[kMaxBlock];
  const std::uint64_t* p_mask[kMaxBlock];
  std::size_t lo, hi;  // slots, multiples of kChunkSlots
};

struct PairSums {
  std::size_t n = 0;  // common days
  double tp = 0, t = 0, tt = 0, p = 0, pp = 0;
};

template <int kLanes>
struct Wide;
template <>
struct Wide<8> {
  typedef double V __attribute__((vector_size(64)));
  typedef std::int64_t M __attribute__((vector_size(64)));
};
template <>
struct Wide<4> {
  typedef double V __attribute__((vector_size(32)));
  typedef std::int64_t M __attribute__((vector_size(32)));
};
template <>
struct Wide<2> {
  typedef double V __attribute__((vector_size(16)));
  typedef std::int64_t M __attribute__((vector_size(16)));
};

// One target against kBlock peers, kLanes slots a step. Each lane adds its own slots in
// ascending order and the lanes are added in a fixed order, so a pair's sums do not depend
// on the block it sits in, and the target's and the peer's sums are formed alike (swapping
// the two gives the same value). Inlined into one function per instruction set.
template <int kLanes, std::size_t kBlock>
[[gnu::always_inline]] inline void sum_block(const BlockInput& in, PairSums* out) {
  using V = typename Wide<kLanes>::V;
  using M = typename Wide<kLanes>::M;
  M lane_bit;
  for (int l = 0; l < kLanes; ++l) lane_bit[l] = std::int64_t{1} << l;
  const double* t = in.t;
  const std::uint64_t* t_mask = in.t_mask;
  const double* p[kBlock];
  const std::uint64_t* p_mask[kBlock];
  for (std::size_t j = 0; j < kBlock; ++j) {
    p[j] = in.p[j];
    p_mask[j] = in.p_mask[j];
  }
  V tp[kBlock] = {}, st[kBlock] = {}, stt[kBlock] = {}, sp[kBlock] = {}, spp[kBlock] = {};
  for (std::size_t d = in.lo; d < in.hi; d += kLanes) {
    const std::size_t word = d / kWordSlots, shift = d % kWordSlots;
    V tv;
    __builtin_memcpy(&tv, t + d, sizeof tv);
    const M t_held = (lane_bit & static_cast<std::int64_t>(t_mask[word] >> shift)) != 0;
#pragma GCC unroll 4
    for (std::size_t j = 0; j < kBlock; ++j) {
      V pv;
      __builtin_memcpy(&pv, p[j] + d, sizeof pv);
      const M p_held = (lane_bit & static_cast<std::int64_t>(p_mask[j][word] >> shift)) != 0;
      tp[j] += tv * pv;  // both are 0 where absent
      st[j] = p_held ? st[j] + tv : st[j];
      stt[j] = p_held ? stt[j] + tv * tv : stt[j];
      sp[j] = t_held ? sp[j] + pv : sp[j];
      spp[j] = t_held ? spp[j] + pv * pv : spp[j];
    }
  }
  for (std::size_t j = 0; j < kBlock; ++j) {
    PairSums s;
    for (std::size_t w = in.lo / kWordSlots; w < round_up(in.hi, kWordSlots) / kWordSlots; ++w)
      s.n += static_cast<std::size_t>(std::popcount(t_mask[w] & p_mask[j][w]));
    for (int l = 0; l < kLanes; ++l) {
      s.tp += tp[j][l];
      s.t += st[j][l];
      s.tt += stt[j][l];
      s.p += sp[j][l];
      s.pp += spp[j][l];
    }
    out[j] = s;
  }
}

[[gnu::target("popcnt,avx2,fma,avx512f,avx512dq,avx512bw,avx512vl")]] void sum_block_avx512(
    const BlockInput& in, PairSums* out) {
  sum_block<8, kWideBlock>(in, out);
}

[[gnu::target("popcnt,avx2,fma")]] void sum_block_avx2(const BlockInput& in, PairSums* out) {
  sum_block<4, kNarrowBlock>(in, out);
}

void sum_block_baseline(const BlockInput& in, PairSums* out) {
  sum_block<2, kNarrowBlock>(in, out);
}

struct Kernel {
  void (*sum)(const BlockInput&, PairSums*);
  std::size_t block;
};

Kernel kernel_of(CorrelationKernel k) {
  switch (k) {
    case CorrelationKernel::avx512:
      return {sum_block_avx512, kWideBlock};
    case CorrelationKernel::avx2:
      return {sum_block_avx2, kNarrowBlock};
    case CorrelationKernel::baseline:
      break;
  }
  return {sum_block_baseline, kNarrowBlock};
}

std::optional<double> finish(const PairSums& s, const DenseSpan& t_span, const DenseSpan& p_span,
                             const PnlSeries& target, const PnlSeries& peer) {
  if (s.n < 2) return std::nullopt;
  if (!t_span.finite || !p_span.finite) return pearson_on_common_dates(target, peer);
  const double dn = static_cast<double>(s.n);
  const double vt = s.tt - s.t * s.t / dn, vp = s.pp - s.p * s.p / dn;
  if (!(vt > kMinSpreadShare * s.tt) || !(vp > kMinSpreadShare * s.pp))
    return pearson_on_common_dates(target, peer);
  return (s.tp - s.t * s.p / dn) / (std::sqrt(vt) * std::sqrt(vp));
}

}  // namespace

DenseSeriesPool make_dense_series_pool(std::vector<const PnlSeries*> members) {
  DenseSeriesPool pool;
  pool.members = std::move(members);
  // The days any member holds, marked over the calendar span of them all.
  std::optional<std::pair<std::int32_t, std::int32_t>> span;
  for (const PnlSeries* s : pool.members) {
    if (s->empty()) continue;
    span = span ? std::pair{std::min(span->first, s->days.front()),
                            std::max(span->second, s->days.back())}
                : std::pair{s->days.front(), s->days.back()};
  }
  if (span) {
    pool.first_day = span->first;
    pool.slot_of_day.assign(static_cast<std::size_t>(span->second - span->first) + 1, -1);
  }
  for (const PnlSeries* s : pool.members)
    for (std::int32_t d : s->days)
      pool.slot_of_day[static_cast<std::size_t>(d - pool.first_day)] = 0;
  std::int32_t slots = 0;
  for (std::int32_t& slot : pool.slot_of_day)
    if (slot == 0) slot = slots++;
  pool.width = round_up(static_cast<std::size_t>(slots), kWordSlots);
  const std::size_t rows = pool.members.size() + 1;
  pool.values.assign(rows * pool.width, 0.0);
  pool.masks.assign(rows * mask_words(pool), 0);
  pool.spans.resize(rows);
  for (std::size_t i = 0; i < pool.members.size(); ++i)
    pool.spans[i] = lay_out(*pool.members[i], pool, pool.values.data() + i * pool.width,
                            pool.masks.data() + i * mask_words(pool));
  return pool;
}

std::vector<CorrelationKernel> available_correlation_kernels() {
  std::vector<CorrelationKernel> kernels{CorrelationKernel::baseline};
  __builtin_cpu_init();
  if (__builtin_cpu_supports("popcnt") && __builtin_cpu_supports("avx2") &&
      __builtin_cpu_supports("fma")) {
    kernels.push_back(CorrelationKernel::avx2);
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
      kernels.push_back(CorrelationKernel::avx512);
  }
  return kernels;
}

std::vector<std::optional<double>> correlate_with_pool(const PnlSeries& target,
                                                       const DenseSeriesPool& pool) {
  static const CorrelationKernel widest = available_correlation_kernels().back();
  return correlate_with_pool(target, pool, widest);
}

std::vector<std::optional<double>> correlate_with_pool(const PnlSeries& target,
                                                       const DenseSeriesPool& pool,
                                                       CorrelationKernel kernel) {
  const std::size_t members = pool.members.size();
  std::vector<std::optional<double>> out(members);
  // The target's row, reused across the calls of one thread.
  thread_local std::vector<double, CacheLineAllocator<double>> t_row;
  thread_local std::vector<std::uint64_t> t_mask;
  t_row.assign(pool.width, 0.0);
  t_mask.assign(mask_words(pool), 0);
  const DenseSpan t_span = lay_out(target, pool, t_row.data(), t_mask.data());
  const Kernel k = kernel_of(kernel);
  BlockInput in{t_row.data(), t_mask.data(), {}, {}, 0, 0};
  PairSums sums[kMaxBlock];
  for (std::size_t first = 0; first < members; first += k.block) {
    std::size_t lo = pool.width, hi = 0;
    for (std::size_t j = 0; j < k.block; ++j) {
      // Past the last member the block is filled with the empty row.
      const std::size_t row = std::min(first + j, members);
      in.p[j] = pool.values.data() + row * pool.width;
      in.p_mask[j] = pool.masks.data() + row * mask_words(pool);
      const DenseSpan& span = pool.spans[row];
      if (span.begin == span.end) continue;
      lo = std::min(lo, span.begin);
      hi = std::max(hi, span.end);
    }
    lo = std::max(lo, t_span.begin) / kChunkSlots * kChunkSlots;
    hi = round_up(std::min(hi, t_span.end), kChunkSlots);
    if (lo >= hi) continue;  // no common day in the block
    in.lo = lo;
    in.hi = hi;
    k.sum(in, sums);
    for (std::size_t j = 0; j < k.block && first + j < members; ++j) {
      const std::size_t row = first + j;
      out[row] = finish(sums[j], t_span, pool.spans[row], target, *pool.members[row]);
    }
  }
  return out;
}

}  // namespace zyq::alphas
