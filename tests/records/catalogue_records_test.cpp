/*
 * Tests reading of data set catalogue pages, data field pages and lists, and data set query
 * arguments. Each test either reads a fixture and checks chosen members, or passes a table of
 * bodies to check_reads together with the error text and error path each body should give.
 * ReadRules builds every body from one good record, so each case changes a single member of an
 * otherwise valid page.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "records/read_cases.h"
#include "wqb/dto/data_sets.h"

namespace zyq {
namespace {

using testing_records::check_reads;
using testing_records::fixture;
using ::testing::HasSubstr;

TEST(DataSets, RealAnswerReads) {
  auto page = read_data_sets_response(fixture("data_sets.json"));
  ASSERT_TRUE(page.ok()) << page.error().full();
  ASSERT_EQ(page->results.size(), 2u);
  const DataSetDto& first = page->results[0];
  EXPECT_EQ(first.date_coverage, 1.0);
  EXPECT_EQ(first.field_count, 1264);
  // Themes keep elements of mixed JSON types as raw values, and writing them back gives the same
  // order and content.
  EXPECT_EQ(json::to_text(json::JsonValue(first.themes)), R"(["x",{"id":"T2"},null])");
  // A negative delay reads as a plain integer.
  EXPECT_EQ(page->results[1].delay, -1);
  EXPECT_FALSE(page->results[1].description.has_value());
  EXPECT_FALSE(page->results[1].user_count.has_value());

  // The braces are added here because the call writes only the named member, not a whole object.
  std::string out = "{";
  bool member = true;
  write_named_resource(out, member, "category", first.category);
  out += "}";
  EXPECT_EQ(out, R"({"category":{"id":"analyst","name":"Analyst"}})");
  out.clear();
  // The second paper carries only its type, and its absent title and url are written as null
  // rather than left out.
  write_research_paper(first.research_papers[1], out);
  EXPECT_EQ(out, R"({"paper_type":"overview","title":null,"url":null})");
}

TEST(DataSets, ReadRules) {
  const std::string good =
      R"({"id":"d","name":"n","category":{"id":"c","name":"C"},"subcategory":{"id":"s","name":"S"},)"
      R"("region":"USA","delay":1,"universe":"TOP3000","themes":[],"researchPapers":[])";
  // The extra text is placed after the good record's last member and before its closing brace, so
  // any extra must begin with a comma.
  auto page = [&](const std::string& extra) {
    return R"({"count":1,"results":[)" + good + extra + "}]}";
  };
  // Replaces the first match of from in the good page; if from is absent, find returns npos and
  // std::string::replace throws std::out_of_range.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string body = page("");
    body.replace(body.find(from), from.size(), to);
    return body;
  };
  // Accepted bodies carry empty error texts. The cases show that an integer coverage is accepted
  // where delay, userCount and count reject any float, that a two-element array is read as a page
  // in positional form, and that the delay type error is reported before the record's missing
  // members.
  check_reads(
      {
          {"good", page(""), "", ""},
          {"empty page", R"({"count":0,"results":[]})", "", ""},
          {"subcategory null", replaced(R"("subcategory":{"id":"s","name":"S"})", R"("subcategory":null)"),
           "invalid type: null, expected struct NamedResourceDto", "results[0].subcategory"},
          {"subcategory twice", page(R"(,"subcategory":null)"), "duplicate field `subcategory`", ""},
          {"description twice", page(R"(,"description":null,"description":"x")"),
           "duplicate field `description`", ""},
          {"delay float", R"({"count":1,"results":[{"delay":1.0}]})", "expected i32",
           "results[0].delay"},
          {"userCount fraction", page(R"(,"userCount":12.5)"),
           "invalid type: floating point `12.5`, expected i64", "results[0].userCount"},
          {"coverage integer", page(R"(,"coverage":1)"), "", ""},
          {"count float", R"({"count":1.0,"results":[]})", "expected i64", "count"},
          {"results object", R"({"count":1,"results":{}})", "expected a sequence", "results"},
          {"missing results", R"({"count":1})", "missing field `results`", ""},
          {"paper_type only", replaced(R"("researchPapers":[])", R"("researchPapers":[{"paper_type":"x"}])"),
           "", ""},
          {"array page", R"([1,[]])", "", ""},
          {"short array page", R"([1])",
           "invalid length 1, expected struct DataSetsResponseDto with 2 elements", ""},
      },
      read_data_sets_response);

  // Missing required members of one data set fail the whole page, naming the field.
  for (const std::string key : {"subcategory", "themes", "researchPapers", "category"}) {
    // Renaming the key turns it into an unknown member, which is ignored, so only the
    // missing-field error remains; for example, "themes" becomes "xthemes", and key.size() plus 2
    // covers both quotes.
    SCOPED_TRACE(key);
    std::string body = page("");
    const auto at = body.find("\"" + key + "\"");
    ASSERT_NE(at, std::string::npos);
    body.replace(at, key.size() + 2, "\"x" + key + "\"");
    auto r = read_data_sets_response(body);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message(), HasSubstr("missing field `" + key + "`"));
  }
  // A null themes fails, and the full error names the member's path within the page.
  auto themes_null = read_data_sets_response(replaced(R"("themes":[])", R"("themes":null)"));
  ASSERT_FALSE(themes_null.ok());
  EXPECT_THAT(themes_null.error().full(), HasSubstr("`results[0].themes`"));
}

TEST(DataFields, ReadsPageAndList) {
  auto page = read_data_fields_response(fixture("data_fields.json"));
  ASSERT_TRUE(page.ok()) << page.error().full();
  EXPECT_EQ(page->results.at(0).type, "MATRIX");
  EXPECT_EQ(page->results.at(0).dataset.id, "analyst4");

  // read_data_fields takes the already parsed results array, so the list is read without the page
  // wrapper; the fixture holds one field.
  auto list = read_data_fields(json::parse_json(fixture("data_fields.json"))->at("results"));
  ASSERT_TRUE(list.ok()) << list.error().full();
  EXPECT_EQ(list->size(), 1u);

  std::string body = fixture("data_fields.json");
  // 16 is the length of "type":"MATRIX", including its trailing comma, so the record stays valid
  // JSON without the member.
  body.replace(body.find(R"("type":"MATRIX",)"), 16, "");
  auto no_type = read_data_fields_response(body);
  ASSERT_FALSE(no_type.ok());
  EXPECT_THAT(no_type.error().message(), HasSubstr("missing field `type`"));
}

TEST(DataSetQuery, ReadsFromParsedArgument) {
  // The query is read from a parsed value, not from text, so parse_json runs first.
  auto read = [](const std::string& text) { return read_data_set_query(*json::parse_json(text)); };
  // Unknown keys are ignored, a four-element array fills the members by position, and an integral
  // float such as 1.0 is still rejected as an i32.
  check_reads(
      {
          {"object with extra key",
           R"({"instrumentType":"EQUITY","region":"USA","delay":1,"universe":"TOP3000","x":1})", "",
           ""},
          {"array form", R"(["EQUITY","USA",0,"TOP3000"])", "", ""},
          {"no universe", R"({"instrumentType":"EQUITY","region":"USA","delay":1})",
           "missing field `universe`", ""},
          {"delay text", R"({"instrumentType":"EQUITY","region":"USA","delay":"1","universe":"T"})",
           "invalid type: string \"1\", expected i32", "delay"},
          {"delay float", R"({"instrumentType":"E","region":"U","delay":1.0,"universe":"T"})",
           "invalid type: floating point `1.0`, expected i32", "delay"},
          {"not a record", R"("x")", "invalid type: string \"x\", expected struct DataSetQuery", ""},
          {"long array", R"(["E","U",1,"T",5])", "invalid length 5, expected fewer elements in array",
           ""},
      },
      read);
  auto query = read(R"({"instrumentType":"EQUITY","region":"USA","delay":1,"universe":"TOP3000"})");
  ASSERT_TRUE(query.ok());
  EXPECT_EQ(query->delay, 1);
  EXPECT_EQ(query->universe, "TOP3000");
}

}  // namespace
}  // namespace zyq
