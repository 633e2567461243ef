// Reading a 100-alpha list page (every part of the alpha record present) into records, and
// writing the records back as compact JSON.

#include <benchmark/benchmark.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "json/record.h"
#include "wqb/dto/alpha_item.h"

namespace {

// This is the list envelope: a total count, next and previous links that may be null, and the
// alphas of the page.
struct AlphaPage {
  std::int64_t count = 0;
  std::optional<std::string> next;
  std::optional<std::string> previous;
  std::vector<zyq::AlphaItemDto> results;
};

}  // namespace

// This spec maps JSON keys to AlphaPage members for the record layer. count and results must be
// present; next and previous are optional, so "previous":null reads.
template <>
struct zyq::json::RecordSpec<AlphaPage> {
  static constexpr std::string_view name = "AlphaPage";
  static constexpr auto fields = std::make_tuple(
      required_field("count", &AlphaPage::count), optional_field("next", &AlphaPage::next),
      optional_field("previous", &AlphaPage::previous),
      required_field("results", &AlphaPage::results));
};

namespace {

std::string alpha_page_text() {
  // ZYQ_FIXTURES_DIR is supplied at build time, so the fixture is read from disk.
  std::ifstream in(std::string(ZYQ_FIXTURES_DIR) + "/records/alpha_item.json");
  std::stringstream ss;
  ss << in.rdbuf();
  auto alpha = zyq::json::read_json_text<zyq::AlphaItemDto>(ss.str());
  // If the fixture fails to read, the page is empty text; the read benchmarks then report an error
  // instead of timing nothing.
  if (!alpha.ok()) return {};
  // Every stage filled, as a submitted alpha has them.
  alpha->os = alpha->train = alpha->test = alpha->prod = alpha->is;
  alpha->competitions = zyq::json::JsonValue::array({{{"id", "challenge"}, {"name", "Challenge"}}});
  alpha->team = zyq::json::JsonValue::object({{"id", "T1"}});
  std::string page = R"({"count":100,"next":"/users/self/alphas?offset=100","previous":null,"results":[)";
  for (int i = 0; i < 100; ++i) {
    // The ids run from Xk2mP1000 to Xk2mP1099, so the 100 items differ only in id.
    alpha->id = "Xk2mP" + std::to_string(1000 + i);
    // A comma goes before every item except the first, keeping the array valid.
    if (i) page += ',';
    zyq::json::write_json(page, *alpha);
  }
  page += "]}";
  return page;
}

const std::string& page_text() {
  static const std::string text = alpha_page_text();
  return text;
}

void BM_ReadAlphaPage(benchmark::State& state) {
  const std::string& text = page_text();
  for (auto _ : state) {
    auto page = zyq::json::read_json_text<AlphaPage>(text);
    if (!page.ok() || page->results.size() != 100) state.SkipWithError("page did not read");
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadAlphaPage);

void BM_WriteAlphaPage(benchmark::State& state) {
  // The page is parsed once before the loop, so only write_json is timed.
  auto page = zyq::json::read_json_text<AlphaPage>(page_text());
  std::string out;
  for (auto _ : state) {
    out.clear();
    zyq::json::write_json(out, *page);
    benchmark::DoNotOptimize(out.data());
  }
  // Every iteration writes the same page, so the last out.size() stands for each one.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_WriteAlphaPage);

// The fall-back path: a repeated key sends the alpha through the parsed value.
void BM_TolerantAlpha(benchmark::State& state) {
  const std::string& text = page_text();
  // end is where the second item's separator starts, so body is exactly the first alpha object.
  const auto start = text.find("{\"id\"");
  const auto end = text.find(",{\"id\"", start);
  std::string body = text.substr(start, end - start);
  // Offset 1 is just after the opening brace, so the inserted key becomes the object's first key.
  body.insert(1, "\"name\":null,");
  for (auto _ : state) {
    auto alpha = zyq::read_alpha_item_from_value(body, "GET /alphas/x");
    if (!alpha.ok()) state.SkipWithError("alpha did not read");
    benchmark::DoNotOptimize(alpha);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_TolerantAlpha);

}  // namespace
