#include "app_service/generation/text_sort.h"

#include "app_service/generation/parallel_ranges.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace zyq {
namespace {

// A text and its next eight bytes from the current depth, big-endian and zero-padded,
// so that one integer comparison decides up to eight bytes at once.
struct Item {
  std::string_view text;
  std::uint64_t key;
};

inline std::uint64_t key_at(std::string_view s, std::size_t d) {
  unsigned char buf[8] = {};
  if (d < s.size()) std::memcpy(buf, s.data() + d, std::min<std::size_t>(8, s.size() - d));
  std::uint64_t k = 0;
  for (unsigned char b : buf) k = (k << 8) | b;
  return k;
}

// Both texts agree on their first d bytes.
inline bool less_from(const Item& a, const Item& b, std::size_t d) {
  const std::size_t na = a.text.size() - d, nb = b.text.size() - d;
  const int c = std::memcmp(a.text.data() + d, b.text.data() + d, std::min(na, nb));
  return c < 0 || (c == 0 && na < nb);
}

void sort_from(Item* a, std::size_t n, std::size_t d) {
  std::sort(a, a + n, [d](const Item& x, const Item& y) { return less_from(x, y, d); });
}

// Keys of a[0..n) are those of depth d.
void multikey_quicksort(Item* a, std::size_t n, std::size_t d) {
  while (n > 1) {
    if (n < 32) {
      sort_from(a, n, d);
      return;
    }
    std::uint64_t p0 = a[0].key, p1 = a[n / 2].key, p2 = a[n - 1].key;
    if (p0 > p1) std::swap(p0, p1);
    if (p1 > p2) std::swap(p1, p2);
    if (p0 > p1) std::swap(p0, p1);
    const std::uint64_t pivot = p1;
    // [0, lt) below, [lt, gt) equal, [gt, n) above.
    std::size_t lt = 0, i = 0, gt = n;
    while (i < gt) {
      if (a[i].key < pivot) std::swap(a[lt++], a[i++]);
      else if (a[i].key > pivot) std::swap(a[i], a[--gt]);
      else ++i;
    }
    multikey_quicksort(a, lt, d);
    multikey_quicksort(a + gt, n - gt, d);
    a += lt;
    n = gt - lt;
    // Zero padding cannot tell a text that ends here from one that goes on with zero
    // bytes; such a group is finished by plain comparison.
    bool ends = false;
    for (std::size_t k = 0; k < n && !ends; ++k) ends = a[k].text.size() <= d + 8;
    if (ends) {
      sort_from(a, n, d);
      return;
    }
    d += 8;
    for (std::size_t k = 0; k < n; ++k) a[k].key = key_at(a[k].text, d);
  }
}

}  // namespace

void sort_unique_texts(std::vector<std::string_view>& texts) {
  const std::size_t n = texts.size();
  std::vector<Item> order(n);

  // Large lists: split into buckets by the first eight bytes (splitters from a sample),
  // sorted side by side; equal texts have equal keys and so share a bucket, and the
  // buckets follow each other in order. The keys are worked out again rather than kept:
  // no other list of the size of the input, so a lower peak of memory.
  const std::size_t buckets = pool_range_count(n, 16384);
  std::vector<std::size_t> bounds{0, n};
  if (buckets > 1) {
    std::vector<std::uint64_t> sample;
    for (std::size_t i = 0; i < n; i += std::max<std::size_t>(1, n / (buckets * 64))) sample.push_back(key_at(texts[i], 0));
    std::sort(sample.begin(), sample.end());
    std::vector<std::uint64_t> splitters;
    for (std::size_t b = 1; b < buckets; ++b) splitters.push_back(sample[b * sample.size() / buckets]);
    const auto bucket_of = [&splitters](std::uint64_t key) {
      return static_cast<std::size_t>(std::upper_bound(splitters.begin(), splitters.end(), key) - splitters.begin());
    };
    std::vector<std::size_t> count(buckets, 0);
    for (auto t : texts) ++count[bucket_of(key_at(t, 0))];
    bounds.assign(buckets + 1, 0);
    for (std::size_t b = 0; b < buckets; ++b) bounds[b + 1] = bounds[b] + count[b];
    std::vector<std::size_t> fill(bounds.begin(), bounds.end() - 1);
    for (auto t : texts) {
      const std::uint64_t key = key_at(t, 0);
      order[fill[bucket_of(key)]++] = {t, key};
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) order[i] = {texts[i], key_at(texts[i], 0)};
  }
  const std::size_t parts = bounds.size() - 1;
  parallel_ranges(parts, parts, [&](std::size_t, std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k) multikey_quicksort(order.data() + bounds[k], bounds[k + 1] - bounds[k], 0);
  });

  // Back into the list itself, which has room for every text.
  std::size_t kept = 0;
  for (const Item& it : order)
    if (kept == 0 || texts[kept - 1] != it.text) texts[kept++] = it.text;
  texts.resize(kept);
}

}  // namespace zyq
