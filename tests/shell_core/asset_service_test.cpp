/*
 * Tests path resolution and serving over an asset table built in the fixture, where each entry
 * holds brotli-compressed bytes and the uncompressed size. Lookups try the fallbacks shown in the
 * first table and end at "/index.html". Serving decompresses the entry and picks a content type
 * from the key's extension. A final table checks that mapping on its own.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "assets/asset_service.h"

namespace zyq::assets {
namespace {

// The buffer is the encoder's worst-case size plus slack. BrotliEncoderCompress writes the real
// output length back into `size`, and the string is cut to it.
std::string compress(const std::string& plain) {
  size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::string out(size, '\0');
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                        reinterpret_cast<const uint8_t*>(plain.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// A sorted table like the generated one; the plain text of each asset is its key.
class AssetTableTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The keys are listed in byte order, so the table is sorted without a sort. "/中文.txt" comes
    // last because its UTF-8 bytes are above ASCII.
    for (const char* key : {"/assets/app.js", "/docs/index.html", "/index.html", "/stats.html", "/中文.txt"}) {
      add(key, std::string("content of ") + key);
    }
  }
  void add(const std::string& key, const std::string& plain) {
    keys_.push_back(key);
    data_.push_back(compress(plain));
    // Table entries refer into `keys_` and `data_`. These are deques because appending to a deque
    // leaves existing elements in place, where a vector may move them.
    table_.push_back({keys_.back(), data_.back(), plain.size()});
  }
  std::deque<std::string> keys_, data_;
  std::vector<EmbeddedAsset> table_;
};

// Requests are percent-decoded first. A trailing slash is dropped, and then the path is tried as
// is, with ".html", and with "/index.html", before falling back to the index page.
TEST_F(AssetTableTest, RequestPathsResolveWithTheFallBacks) {
  struct Row {
    const char* request;
    const char* served;
  };
  const std::vector<Row> rows = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/assets/app.js/", "/assets/app.js"},   // one trailing slash is dropped
      {"/stats", "/stats.html"},                 // "<path>.html"
      {"/docs", "/docs/index.html"},             // "<path>/index.html"
      {"/docs/", "/docs/index.html"},
      {"/brain-login", "/index.html"},           // a client-side route
      {"/favicon.ico", "/index.html"},           // a page icon that is not embedded
      {"/assets/missing.js", "/index.html"},
      {"/%E4%B8%AD%E6%96%87.txt", "/中文.txt"},  // percent-decoded before the lookup
      {"/assets%2Fapp.js", "/assets/app.js"},
      {"/%zz", "/index.html"},                   // a broken escape stays literal
  };
  for (const auto& row : rows) {
    const EmbeddedAsset* asset = resolve_asset(table_, row.request);
    ASSERT_NE(asset, nullptr) << row.request;
    EXPECT_EQ(asset->key, row.served) << row.request;
  }
}

TEST_F(AssetTableTest, ServedBytesAreTheDecompressedOriginal) {
  std::string big;
  // 200000 bytes with values 0 to 250 and little repetition give the decompression a multi-block
  // input.
  for (int i = 0; i < 200000; ++i) big += static_cast<char>((i * 7919) % 251);
  add("/z/big.bin", big);
  // The new key sorts before "/中文.txt" because 'z' (0x7A) is below 0xE4, so the appended entry
  // must be sorted back into place.
  std::sort(table_.begin(), table_.end(), [](auto& a, auto& b) { return a.key < b.key; });
  auto served = serve_asset(table_, "/z/big.bin");
  ASSERT_TRUE(served.ok()) << served.error().message();
  EXPECT_EQ(served->body, big);
  // An extension with no mapping is served as a generic binary type.
  EXPECT_EQ(served->content_type, "application/octet-stream");

  auto page = serve_asset(table_, "/stats");
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->body, "content of /stats.html");
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
}

TEST_F(AssetTableTest, WithoutAnIndexPageNothingResolvesAndCorruptBytesFail) {
  // Without "/index.html" there is nothing to fall back to, so resolution gives null and serving
  // fails.
  std::vector<EmbeddedAsset> no_index = {{"/a.js", data_[0], 10}};
  EXPECT_EQ(resolve_asset(no_index, "/elsewhere"), nullptr);
  EXPECT_FALSE(serve_asset(no_index, "/elsewhere").ok());

  // Bytes that are not brotli make decompression, and so serving, fail.
  std::vector<EmbeddedAsset> corrupt = {{"/index.html", "not brotli at all", 17}};
  EXPECT_FALSE(serve_asset(corrupt, "/").ok());
}

// Extensions match case-insensitively, as with ".CSS", and text types get a UTF-8 charset. Only
// the last path segment counts, so "/dir.v1/README" has no extension.
TEST(ContentType, UsualTypesAndUtf8ForText) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-Cqlc3Xcl.js", "text/javascript; charset=utf-8"},
      {"/assets/index.CSS", "text/css; charset=utf-8"},
      {"/assets/logo.svg", "image/svg+xml; charset=utf-8"},
      {"/app-logo.png", "image/png"},
      {"/assets/MaterialSymbolsOutlined-400.ttf", "font/ttf"},
      {"/assets/noto.woff2", "font/woff2"},
      {"/README", "application/octet-stream"},
      {"/dir.v1/README", "application/octet-stream"},
  };
  for (const auto& [key, type] : rows) EXPECT_EQ(content_type_for(key), type) << key;
}

}  // namespace
}  // namespace zyq::assets
