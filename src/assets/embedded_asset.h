#pragma once
// One file of the front-end build as compiled into the program: its key ("/" + its
// path in the build output) and its Brotli-compressed bytes.

#include <span>
#include <string_view>

namespace zyq::assets {

struct EmbeddedAsset {
  std::string_view key;
  std::string_view compressed;
  std::size_t plain_size = 0;
};

// The table the build generated from the front end's output, sorted by key (empty when
// the build had no front end).
std::span<const EmbeddedAsset> embedded_assets();

}  // namespace zyq::assets
