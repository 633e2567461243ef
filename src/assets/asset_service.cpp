/*
 * Maps a request path to one entry of a key-sorted table of Brotli-compressed assets and turns
 * that entry into a body with a content type. serve_asset drives the path: resolve_asset
 * normalises and percent-decodes the path, then probes candidate keys through find_asset's binary
 * search. brotli_decompress inflates the stored bytes chunk by chunk, and content_type_for picks
 * the type from the key's extension. Nothing is cached, so each request decompresses again.
 */
#include "assets/asset_service.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace zyq::assets {
namespace {

// Value of one hexadecimal digit in either case, or -1 so that the caller keeps a malformed escape
// as literal text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the '%'. A '%' with fewer characters left, or followed
    // by non-hex characters, is copied unchanged, so "%4" and "%zz" pass through as written.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // Any byte value may come out, including "/" from "%2F", which then becomes part of the
        // probed key.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view key) {
  // This is a binary search, so the table must be sorted in string_view's operator< order, or
  // matches are missed.
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
  // lower_bound gives the first key not below `key`, and only an exact match counts.
  if (it == table.end() || it->key != key) return nullptr;
  return &*it;
}

const EmbeddedAsset* resolve_asset(std::span<const EmbeddedAsset> table, std::string_view request_path) {
  std::string_view path = request_path;
  // Example: "/docs/" becomes "/docs" and its decoded rest is "docs". The probes are then "/docs",
  // "/docs.html", "/docs/index.html" and finally "/index.html".
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  std::string_view rest = decoded;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  // An empty rest, from a request of "/" or "", becomes "index.html", so the first probe is
  // "/index.html".
  std::string p = rest.empty() ? std::string("index.html") : std::string(rest);
  // Probes run in order and the first hit wins. The last probe ignores the request, so any unknown
  // path gets the index page when the table has one.
  for (const std::string& key : {"/" + p, "/" + p + ".html", "/" + p + "/index.html", std::string("/index.html")}) {
    if (auto* asset = find_asset(table, key)) return asset;
  }
  return nullptr;
}

std::string content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".map", "application/json; charset=utf-8"},
      {".svg", "image/svg+xml; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
  }};
  // A dot marks an extension only when it lies after the last slash, so "/a.b/readme" falls to the
  // octet-stream default.
  auto dot = key.rfind('.');
  auto slash = key.rfind('/');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string ext;
    // The extension is lower-cased byte by byte, so "/Logo.PNG" matches ".png". Only the text from
    // the last dot counts, so "app.min.js" is ".js".
    for (char c : key.substr(dot)) ext.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    for (auto& [e, type] : kTypes) {
      if (ext == e) return std::string(type);
    }
  }
  return "application/octet-stream";
}

// Streams the input through one decoder state into a 64 KiB buffer and appends each filled part to
// `out`. The hint only pre-sizes `out`; zero or a wrong hint leaves the result unchanged.
Result<std::string> brotli_decompress(std::string_view compressed, std::size_t plain_size_hint) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return make_error("failed to create brotli decoder");
  std::string out;
  out.reserve(plain_size_hint);
  const auto* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  size_t avail_in = compressed.size();
  std::array<uint8_t, 64 * 1024> chunk{};
  BrotliDecoderResult result;
  // Repeats only while the decoder reports a full output buffer. Success, an error, or needing
  // more input once the input is used up all end the loop.
  do {
    uint8_t* next_out = chunk.data();
    size_t avail_out = chunk.size();
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  // The state is freed before the result is checked, so the failure return does not leak it.
  BrotliDecoderDestroyInstance(state);
  // Truncated input ends in a needs-more-input result and fails like corrupt input.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return make_error("failed to decompress asset");
  return out;
}

Result<ServedAsset> serve_asset(std::span<const EmbeddedAsset> table, std::string_view request_path) {
  const EmbeddedAsset* asset = resolve_asset(table, request_path);
  if (!asset) return make_error("asset not found: " + std::string(request_path));
  // On failure the decoder's message sits beneath "failed to serve <key>", so the outer message
  // names the asset.
  ZYQ_TRY_CTX(std::string body, brotli_decompress(asset->compressed, asset->plain_size),
              "failed to serve " + std::string(asset->key));
  return ServedAsset{std::string(asset->key), content_type_for(asset->key), std::move(body)};
}

}  // namespace zyq::assets
