#pragma once
// Pearson correlation of daily profit-and-loss series: pairwise by a merge join of the two
// day vectors, and one target against a whole peer pool laid out on one day axis (every day
// some member holds), swept in wide registers. On the axis each series is centred on its
// own mean (Pearson does not move under a shift, and centred sums do not cancel), holds 0
// where it has no value and marks its days in a bit mask, so a pair needs only its count
// of common days and five sums: Σt, Σt², Σp, Σp² over the common days and Σt·p.

#include <cstdint>
#include <new>
#include <optional>
#include <vector>

#include "app_service/alphas/pnl_series.h"

namespace zyq::alphas {

// Pearson over the days both series hold, aligned by one merge join of the two sorted
// day vectors, in two passes (the means, then the centred sums). None with fewer than two
// common days or a constant side.
std::optional<double> pearson_on_common_dates(const PnlSeries& x, const PnlSeries& y);

// Rows start on a cache line, so no wide load of a row straddles two.
template <class T>
struct CacheLineAllocator {
  using value_type = T;
  static constexpr std::align_val_t kAlign{64};
  CacheLineAllocator() = default;
  template <class U>
  CacheLineAllocator(const CacheLineAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlign)); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, kAlign); }
  bool operator==(const CacheLineAllocator&) const = default;
};

// The slots of the axis where a series holds days.
struct DenseSpan {
  std::size_t begin = 0, end = 0;  // [begin, end); empty for a series with no day on the axis
  bool finite = true;              // false when some value (or their sum) is not finite
};

struct DenseSeriesPool {
  std::vector<const PnlSeries*> members;  // in pool order; they must outlive the pool
  std::int32_t first_day = 0;
  std::vector<std::int32_t> slot_of_day;  // day - first_day -> slot; -1 where no member holds it
  std::size_t width = 0;                  // slots a row, a whole number of mask words
  std::vector<double, CacheLineAllocator<double>> values;  // a row per member, then an empty one
  std::vector<std::uint64_t> masks;                        // width / 64 words a row, the same rows
  std::vector<DenseSpan> spans;                            // the same rows
};

DenseSeriesPool make_dense_series_pool(std::vector<const PnlSeries*> members);

// The widest the machine runs is chosen at run time; each is callable on its own so that
// every one this machine has can be checked against the merge join.
enum class CorrelationKernel { baseline, avx2, avx512 };
std::vector<CorrelationKernel> available_correlation_kernels();

// pearson_on_common_dates(target, member) for every member, in member order: none exactly
// where it gives none, the same value to within rounding. A pair whose centred sums would
// lose digits to cancellation (a side constant or nearly so over the common days, or far
// from its own mean there), or that holds a value that is not finite, is answered by the
// merge join itself.
std::vector<std::optional<double>> correlate_with_pool(const PnlSeries& target,
                                                       const DenseSeriesPool& pool);
std::vector<std::optional<double>> correlate_with_pool(const PnlSeries& target,
                                                       const DenseSeriesPool& pool,
                                                       CorrelationKernel kernel);

}  // namespace zyq::alphas
