#pragma once
// The asset service both hosts use: request path → asset key (with the fall-backs of a
// single-page app), decompression on every request, content type.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "assets/embedded_asset.h"
#include "base/result.h"

namespace zyq::assets {

struct ServedAsset {
  std::string key;           // the asset served, e.g. "/index.html"
  std::string content_type;  // with "; charset=utf-8" for text
  std::string body;          // the plain bytes
};

// The stored asset of `key`, or null; `table` must be sorted by key.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view key);

// Strips one trailing "/", percent-decodes, strips one leading "/" ("" means
// "index.html"), then tries "/p", "/p.html", "/p/index.html" and "/index.html".
// Null only when not even "/index.html" exists.
const EmbeddedAsset* resolve_asset(std::span<const EmbeddedAsset> table, std::string_view request_path);

// Resolves and decompresses; fails when nothing resolves or the stored bytes are corrupt.
Result<ServedAsset> serve_asset(std::span<const EmbeddedAsset> table, std::string_view request_path);
inline Result<ServedAsset> serve_asset(std::string_view request_path) {
  return serve_asset(embedded_assets(), request_path);
}

std::string percent_decode(std::string_view text);
std::string content_type_for(std::string_view key);
Result<std::string> brotli_decompress(std::string_view compressed, std::size_t plain_size_hint = 0);

}  // namespace zyq::assets
