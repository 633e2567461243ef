// The local list on a small library: every filter, the category split, sorting with its
// tie-break, paging bounds, LIKE wildcards in user text, and argument errors.

#include <gtest/gtest.h>

#include <algorithm>

#include "alpha_library/library_fixture.h"
#include "app_service/alphas/local_alpha_query.h"
#include "commands/catalogue.h"
#include "commands/dispatcher.h"
#include "storage/db/expression_pool_store.h"

namespace zyq::alphas {
namespace {

using testing_support::AlphaRow;

// A checks list with one failing check; given to A8, it is the only way A8 differs from the
// default row.
const std::string kLowSharpeFail = R"([{"name":"LOW_SHARPE","result":"FAIL"}])";

// Creation times fall from A1 to A8, so the default newest-first order is A1..A8. Each row departs
// from the defaults in what some case tests: names with literal _ and % neighbours (A1/A2, A3/A4),
// tags sharing prefixes and suffixes, a RED colour, a missing Sharpe, the EUR region,
// self-correlation values around 0.7 and one override.
std::vector<AlphaRow> fixture_rows() {
  std::vector<AlphaRow> rows(8);
  rows[0] = {.id = "A1",
             .created = "2026-05-08T23:00:00-04:00",
             .name = "xa_by",
             .tag = "analyst4_USA_step1",
             .sharpe = 2.0};
  rows[1] = {.id = "A2",
             .created = "2026-05-07T10:00:00-04:00",
             .name = "xacby",
             .tag = "analyst45_USA_step1",
             .sharpe = 1.0,
             .color = "RED"};
  rows[2] = {.id = "A3",
             .created = "2026-05-06T10:00:00-04:00",
             .name = "100%done",
             .tag = "analyst4_USA_step10",
             .sharpe = 1.8,
             .submitted = "2026-05-09T10:00:00-04:00",
             .status = "ACTIVE"};
  rows[3] = {.id = "A4",
             .created = "2026-05-05T10:00:00-04:00",
             .name = "1000 done",
             .region = "EUR",
             .sharpe = std::nullopt};
  rows[4] = {
      .id = "A5", .created = "2026-05-04T10:00:00-04:00", .sharpe = 1.6, .self_correlation = 0.5};
  rows[5] = {.id = "A6",
             .created = "2026-05-03T10:00:00-04:00",
             .sharpe = 1.6,
             .self_correlation = 0.9,
             .override_flag = true};
  rows[6] = {
      .id = "A7", .created = "2026-05-02T10:00:00-04:00", .sharpe = 1.5, .self_correlation = 0.7};
  rows[7] = {.id = "A8",
             .created = "2026-05-01T10:00:00-04:00",
             .sharpe = 1.5,
             .checks_json = kLowSharpeFail};
  return rows;
}

class LocalQuery : public testing_support::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // Every case starts from the eight fixture rows in a fresh workspace.
    add(fixture_rows());
  }

  // The command through the catalogue, as the front end calls it.
  commands::CommandReply list(const nlohmann::json& query) {
    // Going through the catalogue and run_command means argument parsing and the JSON text of the
    // reply are part of what each case checks.
    const auto* spec = commands::find_command("brain_list_local_alphas");
    EXPECT_NE(spec, nullptr);
    commands::CommandCall call{"brain_list_local_alphas", nlohmann::json{{"query", query}}};
    return commands::run_command(app(), *spec, call);
  }
};

// Sort traces: ascending Sharpe puts A4's NULL first and A2 (1.0) next, and each tie (A7/A8 at
// 1.5, A5/A6 at 1.6) still lists the newer row first. An unrecognised sortBy such as Sharpe falls
// back to the creation date, here ascending, giving A8..A1. With region USA and keyword A only A4
// drops, and the other seven follow Sharpe descending.
TEST_F(LocalQuery, FiltersAndSortsAsTheTableSays) {
  struct Case {
    const char* name;
    nlohmann::json query;
    std::vector<std::string> ids;
    // Match count before limit and offset, so paged cases still expect 8: limit 0 is raised to one
    // row, limit 2 with offset 2 gives A3 and A4, and offset 50 gives nothing.
    std::uint64_t total;
  };
  // A1 is created late in the day at -04:00, past midnight in UTC, yet the day range keeps it
  // under its written day. In the combined case A7 drops at Sharpe 1.5 below 1.55, and keyword A
  // still matches A5 and A6, which have no name.
  const std::vector<std::string> all{"A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8"};
  // Filter traces: a_b matches xa_by but not xacby, and 100% matches 100%done but not 1000 done,
  // so user text is escaped before LIKE. Qualified and failed split the seven unsubmitted rows 4 +
  // 3. datasetId analyst4 drops the analyst45 tag and stepName step1 drops step10. sharpeGte 1
  // keeps A2 at exactly 1.0, selfCorrelationLte 0.7 keeps A7 at 0.7, and both drop rows whose
  // value is NULL.
  const std::vector<Case> cases{
      {"empty query: newest first", nlohmann::json::object(), all, 8},
      {"underscore is literal", {{"keyword", "a_b"}}, {"A1"}, 1},
      {"percent is literal", {{"keyword", "100%"}}, {"A3"}, 1},
      {"blank keyword adds nothing", {{"keyword", "   "}}, all, 8},
      {"category in capitals", {{"category", "QUALIFIED"}}, {"A1", "A5", "A6", "A7"}, 4},
      {"failed: the other unsubmitted", {{"category", "failed"}}, {"A2", "A4", "A8"}, 3},
      {"submitted", {{"category", "submitted"}}, {"A3"}, 1},
      {"submittable: below 0.7 or overridden", {{"category", "Submittable"}}, {"A5", "A6"}, 2},
      {"unknown category filters nothing", {{"category", "all"}}, all, 8},
      {"data set starts the tag", {{"datasetId", "analyst4"}}, {"A1", "A3"}, 2},
      {"step ends the tag", {{"stepName", "step1"}}, {"A1", "A2"}, 2},
      {"region ignores case", {{"region", "eur"}}, {"A4"}, 1},
      {"colour ignores case", {{"color", "red"}}, {"A2"}, 1},
      {"inclusive day range",
       {{"dateCreatedGte", "2026-05-07"}, {"dateCreatedLte", "2026-05-08"}},
       {"A1", "A2"},
       2},
      {"integer threshold, missing Sharpe fails",
       {{"sharpeGte", 1}},
       {"A1", "A2", "A3", "A5", "A6", "A7", "A8"},
       7},
      {"self-correlation bound skips NULL", {{"selfCorrelationLte", 0.7}}, {"A5", "A7"}, 2},
      {"sort ascending, ties newest first",
       {{"sortBy", "sharpe"}, {"sortOrder", "ascending"}},
       {"A4", "A2", "A7", "A8", "A5", "A6", "A3", "A1"},
       8},
      {"sort column name is exact",
       {{"sortBy", "Sharpe"}, {"sortOrder", "ascending"}},
       {"A8", "A7", "A6", "A5", "A4", "A3", "A2", "A1"},
       8},
      {"self-correlation descending",
       {{"sortBy", "selfCorrelation"}, {"limit", 3}},
       {"A6", "A7", "A5"},
       8},
      {"limit 0 is one row", {{"limit", 0}}, {"A1"}, 8},
      {"a page", {{"limit", 2}, {"offset", 2}}, {"A3", "A4"}, 8},
      {"offset beyond the end", {{"offset", 50}}, {}, 8},
      {"filters combine",
       {{"category", "qualified"}, {"sharpeGte", 1.55}, {"keyword", "A"}},
       {"A1", "A5", "A6"},
       3},
      {"region beside a filter the region index lacks",
       {{"region", "USA"}, {"keyword", "A"}, {"sortBy", "sharpe"}},
       {"A1", "A3", "A5", "A6", "A7", "A8", "A2"},
       7},
  };
  // ASSERT on ok stops the test at the first query the command rejects; otherwise every case is
  // compared and reports its own name.
  for (const auto& c : cases) {
    auto reply = list(c.query);
    ASSERT_TRUE(reply.ok) << c.name << ": " << reply.value.text;
    auto answer = nlohmann::json::parse(reply.value.text);
    std::vector<std::string> ids;
    for (const auto& it : answer["items"]) ids.push_back(it["alphaId"]);
    EXPECT_EQ(ids, c.ids) << c.name;
    EXPECT_EQ(answer["total"], c.total) << c.name;
  }
}

// Only A4 matches the keyword, and it has no Sharpe and no submission date, so those keys come
// back null, while delay is the constant insert_alpha writes.
TEST_F(LocalQuery, ItemCarriesEveryKeyInOrderWithNulls) {
  auto answer = nlohmann::json::parse(list({{"keyword", "A4"}}).value.text);
  ASSERT_EQ(answer["items"].size(), 1u);
  const auto& it = answer["items"][0];
  std::vector<std::string> keys;
  for (auto k = it.begin(); k != it.end(); ++k) keys.push_back(k.key());
  const std::string text = list({{"keyword", "A4"}}).value.text;
  // Key order as written (nlohmann sorts on parse, so check the text).
  EXPECT_LT(text.find("\"alphaId\""), text.find("\"name\""));
  EXPECT_LT(text.find("\"selfCorrelation\""), text.find("\"submissionOverride\""));
  EXPECT_LT(text.find("\"dateCreated\""), text.find("\"dateSubmitted\""));
  // Null values still appear as keys: the one item carries all 20.
  EXPECT_EQ(keys.size(), 20u);
  EXPECT_TRUE(it["sharpe"].is_null());
  EXPECT_TRUE(it["dateSubmitted"].is_null());
  EXPECT_EQ(it["submissionOverride"], false);
  EXPECT_EQ(it["delay"], 1);
}

// 528 rows in all, the eight fixture rows plus 520. A limit of 1000 returns 500 and a query
// without a limit returns 50, while total counts all 528 both times.
TEST_F(LocalQuery, LimitIsCappedAt500) {
  std::vector<AlphaRow> more;
  for (int i = 0; i < 520; ++i) more.push_back({.id = "B" + std::to_string(i)});
  add(more);
  auto answer = nlohmann::json::parse(list({{"limit", 1000}}).value.text);
  EXPECT_EQ(answer["items"].size(), 500u);
  EXPECT_EQ(answer["total"], 528);
  EXPECT_EQ(nlohmann::json::parse(list(nlohmann::json::object()).value.text)["items"].size(), 50u);
}

TEST_F(LocalQuery, UnreadableQueriesAreArgumentErrors) {
  // Rejected: a negative limit, a fractional one, 50.0 whose value is whole but is a float, a
  // non-string keyword, and a query that is not an object. Each gives the same argument error
  // naming the query field and the command.
  for (const nlohmann::json& bad :
       {nlohmann::json{{"limit", -1}}, nlohmann::json{{"limit", 2.5}},
        nlohmann::json{{"limit", 50.0}}, nlohmann::json{{"keyword", 5}}, nlohmann::json("text")}) {
    auto reply = list(bad);
    EXPECT_FALSE(reply.ok) << bad.dump();
    EXPECT_NE(reply.value.text.find("invalid args `query` for command `brain_list_local_alphas`"),
              std::string::npos)
        << reply.value.text;
  }
}

// The statements the view sends most are answered from the list indexes, not by reading
// the table: a changed filter or order text that no longer matches an index shows here.
TEST_F(LocalQuery, CommonShapesAreReadFromTheListIndexes) {
  // Matches any plan step that mentions an index.
  constexpr const char* kAnyIndex = "INDEX";
  constexpr const char* kTable = "SCAN alphas";  // one pass over the table, no index
  struct Case {
    const char* name;
    LocalAlphaListQuery query;
    const char* count_reads;
    const char* page_reads;
    // Page shape under test: the default walks an index in list order, while sort_matches collects
    // the matches and sorts them.
    SortPlan plan = SortPlan::index_order;
  };
  const std::vector<Case> cases{
      {"first screen", {}, kAnyIndex, "idx_alphas_list_figures"},
      {"region by Sharpe with a floor",
       {.region = "usa", .sharpe_gte = 1.0, .sort_by = "sharpe"},
       "idx_alphas_list_region",
       "idx_alphas_list_region"},
      {"region, newest first",
       {.region = "usa"},
       "idx_alphas_list_region",
       "idx_alphas_list_region"},
      {"whole library by fitness", {.sort_by = "fitness"}, kAnyIndex, "idx_alphas_list_region"},
      // The region index would be searched and every row of the region fetched at random.
      {"region beside a keyword, sparse matches",
       {.keyword = "x", .region = "usa"},
       "idx_alphas_list_figures",
       "idx_alphas_list_figures",
       SortPlan::sort_matches},
      {"a tab by a figure no index orders",
       {.category = "submittable", .sort_by = "returns"},
       kAnyIndex,
       "idx_alphas_list_figures",
       SortPlan::sort_matches},
      {"keyword", {.keyword = "x"}, "idx_alphas_list_figures", "idx_alphas_list_figures"},
  };
  auto c = db();
  // True when no plan step is exactly the bare table scan and some step mentions the expected
  // text. A step such as SCAN alphas USING INDEX differs from kTable, so it counts as an index
  // read. Column 3 of SQLite's EXPLAIN QUERY PLAN rows is the step's detail text. The kTable
  // branch compares pointers, so only that constant itself selects it.
  auto reads = [&](const std::string& sql, const char* expected) {
    std::vector<std::string> steps;
    auto stmt = c.prepare("EXPLAIN QUERY PLAN " + sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    while (stmt.ok() && stmt->step().value_or(false)) steps.push_back(stmt->text(3));
    const bool scans_table = std::count(steps.begin(), steps.end(), kTable) > 0;
    if (expected == kTable) return scans_table;
    return !scans_table && std::any_of(steps.begin(), steps.end(), [&](const std::string& s) {
      return s.find(expected) != std::string::npos;
    });
  };
  for (const auto& k : cases) {
    // The count and the page statements are built from the same filter, and each must read its
    // expected index.
    const SqlFilter filter = build_local_alpha_filter(k.query);
    EXPECT_TRUE(reads(local_alpha_count_sql(filter), k.count_reads)) << k.name;
    EXPECT_TRUE(reads(local_alpha_page_sql(filter, k.query, k.plan), k.page_reads)) << k.name;
  }
}

// Date ties, empty and missing dates, paged one row at a time and all at once: one order
// throughout, whether a page walks an index or sorts the matches.
class LocalQueryTies : public testing_support::LibraryTest {};

TEST_F(LocalQueryTies, EveryPageKeepsTheOneOrder) {
  const std::string tied = "2026-05-01T10:00:00-04:00";
  // All seven rows share the default Sharpe and region, so only the date and the id can order
  // them.
  add({{.id = "D1", .created = tied},
       {.id = "D3", .created = tied},
       {.id = "D2", .created = tied},
       {.id = "E1", .created = ""},
       {.id = "E2", .created = ""},
       {.id = "N1"},
       {.id = "N2"}});
  // The default AlphaRow always writes a creation time, so the NULL dates are set afterwards; E1
  // and E2 keep the empty text.
  ASSERT_TRUE(db().exec("UPDATE alphas SET date_created = NULL WHERE alpha_id LIKE 'N%'").ok());
  struct Case {
    const char* name;
    LocalAlphaListQuery query;
    std::vector<std::string> ids;
  };
  // Newest first sorts the date text descending: the empty text comes after real dates, NULL comes
  // last, and ids run descending inside each tie. Ascending reverses the date order but not the id
  // tie-break. Under the Sharpe sort every value ties, the three dated rows lead, and empty and
  // NULL dates tie with each other, so the ids N2, N1, E2, E1 decide.
  const std::vector<Case> cases{
      {"newest first: empty before missing", {}, {"D3", "D2", "D1", "E2", "E1", "N2", "N1"}},
      {"oldest first, ties still by id descending",
       {.sort_order = "ascending"},
       {"N2", "N1", "E2", "E1", "D3", "D2", "D1"}},
      // A figure sort breaks ties on the date with empty and missing alike.
      {"equal Sharpe", {.sort_by = "sharpe"}, {"D3", "D2", "D1", "N2", "N1", "E2", "E1"}},
  };
  auto conn = db();
  // Unfiltered pages always walk an index; filtered ones (every row is in the USA) walk
  // it only while the page ends in the first half of the matches.
  for (const auto& c : cases) {
    // Runs once with no region and once with usa, which every row matches, so both runs must give
    // the same seven ids.
    for (const std::optional<std::string>& region : {std::optional<std::string>(), {"usa"}}) {
      LocalAlphaListQuery q = c.query;
      q.region = region;
      const std::string name = std::string(c.name) + (region ? ", filtered" : "");
      auto whole = list_local_alphas(conn, q);
      ASSERT_TRUE(whole.ok()) << name;
      std::vector<std::string> at_once, one_by_one;
      for (const auto& it : (*whole)["items"]) at_once.push_back(it["alphaId"]);
      // Then one page per offset with limit 1; the pages, joined in order, must reproduce the
      // whole list.
      q.limit = 1;
      for (std::uint64_t offset = 0; offset < c.ids.size(); ++offset) {
        q.offset = offset;
        auto page = list_local_alphas(conn, q);
        ASSERT_TRUE(page.ok()) << name;
        for (const auto& it : (*page)["items"]) one_by_one.push_back(it["alphaId"]);
      }
      EXPECT_EQ(at_once, c.ids) << name;
      EXPECT_EQ(one_by_one, c.ids) << name;
    }
  }
}

// escape_like puts a backslash before each backslash, percent and underscore. The keyword is
// trimmed and wrapped in % as the first of four bound values, and the region is upper-cased as the
// last. An empty query has an empty WHERE and orders by date, then id, both descending.
TEST(LocalQueryText, LikeEscapingAndEmptyWhere) {
  EXPECT_EQ(escape_like(R"(a\b%c_d)"), R"(a\\b\%c\_d)");
  EXPECT_EQ(build_local_alpha_filter({}).where, "");
  LocalAlphaListQuery q;
  q.keyword = " x ";
  q.region = "usa";
  auto f = build_local_alpha_filter(q);
  ASSERT_EQ(f.values.size(), 4u);
  EXPECT_EQ(std::get<std::string>(f.values[0]), "%x%");
  EXPECT_EQ(std::get<std::string>(f.values[3]), "USA");
  EXPECT_EQ(build_local_alpha_order_by({}), "ORDER BY date_created DESC, alpha_id DESC");
}

}  // namespace
}  // namespace zyq::alphas
