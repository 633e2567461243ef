#pragma once
// Splits [0, n) into a few contiguous ranges and runs them on their own threads; small
// inputs run on the calling thread. Used for the CPU-bound work of building a large pool.

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace zyq {

inline constexpr std::size_t kMaxPoolThreads = 4;

// Number of ranges `parallel_ranges` uses for n items with at least `min_per_range` each.
inline std::size_t pool_range_count(std::size_t n, std::size_t min_per_range) {
  const std::size_t hw = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  return std::max<std::size_t>(1, std::min({kMaxPoolThreads, hw, n / std::max<std::size_t>(1, min_per_range)}));
}

// fn(range index, begin, end) for each range; returns when all are done.
template <class Fn>
void parallel_ranges(std::size_t n, std::size_t ranges, Fn&& fn) {
  if (ranges <= 1) {
    fn(std::size_t{0}, std::size_t{0}, n);
    return;
  }
  std::vector<std::jthread> threads;
  threads.reserve(ranges - 1);
  const std::size_t step = (n + ranges - 1) / ranges;
  for (std::size_t r = 1; r < ranges; ++r) {
    const std::size_t b = std::min(n, r * step), e = std::min(n, b + step);
    threads.emplace_back([&fn, r, b, e] { fn(r, b, e); });
  }
  fn(std::size_t{0}, std::size_t{0}, std::min(n, step));
}

}  // namespace zyq
