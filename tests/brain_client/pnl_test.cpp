// Parsing an alpha's PnL record set and the fetch's error kinds.

#include <gtest/gtest.h>

#include "brain_client/brain_test_env.h"
#include "wqb/client/pnl_recordset.h"

namespace zyq {
namespace {

using fake_brain::CannedResponse;
using nlohmann::json;
using testing::BrainTestEnv;

constexpr const char* kSchema =
    R"({"name":"pnl","title":"PnL","properties":[{"name":"date","title":"Date","type":"string"}]})";

TEST(PnlRecordset, ParsesRegularAndLooseShapes) {
  struct Row {
    std::string name;
    std::string body;
    std::string schema_title;  // "PnL" for the default one
    std::vector<PnlPoint> points;
  };
  const std::vector<Row> rows{
      {"regular",
       std::string(R"({"schema":)") + kSchema +
           R"(,"records":[["2024-01-02",12.5],["2024-01-03","7"]]})",
       "PnL",
       {{"2024-01-02", 12.5}, {"2024-01-03", 7.0}}},
      {"records only", R"({"records":[["d1",12.5]]})", "PnL", {{"d1", 12.5}}},
      {"object rows in results",
       R"({"results":[{"date":"d1","pnl":3},{"Date":"d2","value":"x"}]})",
       "PnL",
       {{"d1", 3.0}, {"d2", std::nullopt}}},
      {"date not a string hides Date",
       R"({"results":[{"date":5,"Date":"d","PnL":1}]})",
       "PnL",
       {{std::nullopt, 1.0}}},
      {"first value key decides",
       R"({"results":[{"pnl":null,"value":5}]})",
       "PnL",
       {{std::nullopt, std::nullopt}}},
      {"array rows without trimming",
       R"({"records":[["d"," 1 "],["d"],[],[5,"42"]]})",
       "PnL",
       {{"d", std::nullopt},
        {"d", std::nullopt},
        {std::nullopt, std::nullopt},
        {std::nullopt, 42.0}}},
      {"empty", R"({"records":[]})", "PnL", {}},
  };
  for (const auto& row : rows) {
    auto r = parse_pnl_recordset(json::parse(row.body));
    ASSERT_TRUE(r.ok()) << row.name << ": " << r.error().message();
    EXPECT_EQ(r->schema.title, row.schema_title) << row.name;
    ASSERT_EQ(r->points.size(), row.points.size()) << row.name;
    for (std::size_t i = 0; i < row.points.size(); ++i) {
      EXPECT_EQ(r->points[i].date, row.points[i].date) << row.name << " " << i;
      EXPECT_EQ(r->points[i].value, row.points[i].value) << row.name << " " << i;
    }
  }
}

TEST(PnlRecordset, Failures) {
  struct Row {
    std::string body;
    std::string expected;
  };
  const std::vector<Row> rows{
      {R"([1,2])", "pnl response root is not a JSON object"},
      {R"("x")", "pnl response root is not a JSON object"},
      {R"({"schema":null})", ""},  // the schema reader's own error
      {R"({"other":1})", "pnl response missing records field"},
      {R"({"records":{}})", "unsupported pnl records type: object"},
      {R"({"records":null,"results":[]})", "unsupported pnl records type: null"},
      {R"({"records":[["d",1],42]})", "unsupported pnl record row type: number"},
      {R"({"records":[true]})", "unsupported pnl record row type: bool"},
  };
  for (const auto& row : rows) {
    auto r = parse_pnl_recordset(json::parse(row.body));
    ASSERT_FALSE(r.ok()) << row.body;
    if (!row.expected.empty()) {
      EXPECT_EQ(r.error().message(), row.expected) << row.body;
    }
  }
  auto named_only = parse_pnl_recordset(json::parse(R"({"schema":{"name":"p"},"records":[]})"));
  ASSERT_FALSE(named_only.ok());
  EXPECT_NE(named_only.error().full().find("title"), std::string::npos);
}

TEST(PnlFetch, ErrorKindsByAnswer) {
  struct Row {
    std::optional<CannedResponse> answer;
    std::optional<AlphaPnlFetchErrorKind> kind;  // none: success
    std::string display_prefix;
  };
  const std::vector<Row> rows{
      {std::nullopt, std::nullopt, ""},
      {CannedResponse{500, {}, ""}, AlphaPnlFetchErrorKind::HttpStatus,
       "GET /alphas/A000001/recordsets/pnl returned error status"},
      {CannedResponse{200, {}, " \n "}, AlphaPnlFetchErrorKind::EmptyBody,
       "alpha pnl response body is empty"},
      {CannedResponse{200, {}, "{oops"}, AlphaPnlFetchErrorKind::ParseJson,
       "failed to parse GET /alphas/A000001/recordsets/pnl response as JSON: {oops"},
      {CannedResponse{200, {}, R"({"records":5})"}, AlphaPnlFetchErrorKind::ParseRecordset,
       R"(failed to parse GET /alphas/A000001/recordsets/pnl response: {"records":5})"},
  };
  for (const auto& row : rows) {
    BrainTestEnv env;
    env.brain.seed({.alpha_count = 1});
    env.sign_in();
    if (row.answer) env.brain.push_response("GET", "/alphas/A000001/recordsets/pnl", *row.answer);
    auto r = fetch_alpha_pnl_recordset(env.client, "A000001");
    if (!row.kind) {
      ASSERT_TRUE(std::holds_alternative<PnlRecordset>(r));
      EXPECT_EQ(std::get<PnlRecordset>(r).points.size(), 30u);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<AlphaPnlFetchError>(r));
    const auto& e = std::get<AlphaPnlFetchError>(r);
    EXPECT_EQ(e.kind, *row.kind);
    EXPECT_EQ(e.display(), row.display_prefix);
    EXPECT_EQ(e.source().has_value(), *row.kind != AlphaPnlFetchErrorKind::EmptyBody);
  }
}

TEST(PnlFetch, RefusedIdsSendNothing) {
  BrainTestEnv env;
  env.sign_in();
  env.brain.clear_requests();
  for (const char* id : {"", ".", ".."}) {
    auto r = fetch_alpha_pnl_recordset(env.client, id);
    ASSERT_TRUE(std::holds_alternative<AlphaPnlFetchError>(r)) << id;
    EXPECT_EQ(std::get<AlphaPnlFetchError>(r).kind, AlphaPnlFetchErrorKind::Request);
  }
  EXPECT_TRUE(env.brain.requests().empty());
}

}  // namespace
}  // namespace zyq
