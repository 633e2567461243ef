/*
 * Checks the submit and check response readers against a stored real answer and rule tables. It
 * also tests the table readers on already-parsed JSON values. The remaining tests cover the
 * writers for submit outcomes, poll results and submit errors, including how NaN and unset
 * optionals come out.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "records/read_cases.h"
#include "wqb/dto/alpha_submission.h"

namespace zyq {
namespace {

using testing_records::check_reads;
using testing_records::fixture;
using ::testing::HasSubstr;

// `fixture` loads the raw file bytes from the fixtures directory's records folder.
TEST(SubmitResponse, RealAnswerReads) {
  auto answer = read_alpha_submit_response(fixture("submit_response.json"));
  ASSERT_TRUE(answer.ok()) << answer.error().full();
  ASSERT_EQ(answer->is.checks.size(), 2u);
  EXPECT_EQ(answer->is.checks[0].value, 0.8123);
  ASSERT_TRUE(answer->is.self_correlated.has_value());
  const auto& table = *answer->is.self_correlated;
  EXPECT_EQ(table.schema.properties.at(1).type, "decimal");
  ASSERT_EQ(table.records.size(), 2u);
  // A self-correlation record turned back into a JSON value is a positional array, with a missing
  // cell as null.
  EXPECT_EQ(json::to_text(json::JsonValue(table.records[0])), R"(["Xk2mP9q",0.8123,null,true])");
  EXPECT_EQ(table.min, -0.1);
}

// Surrounding whitespace is accepted, but any second value fails. A null `selfCorrelated` reads as
// absent, while a null `checks` fails. The stage may be a two-element array. Column types are read
// only from "type", so a column carrying only "propertyType" fails even though the writers below
// emit "propertyType".
TEST(SubmitResponse, ReadRules) {
  check_reads(
      {
          {"empty stage", R"({"is":{}})", "", ""},
          {"surrounded by blanks", " \n{\"is\":{}}\n ", "", ""},
          {"empty object", "{}", "missing field `is`", ""},
          {"stage null", R"({"is":null})", "expected struct AlphaSubmitStageDto", "is"},
          {"checks null", R"({"is":{"checks":null}})", "expected a sequence", "is.checks"},
          {"table null", R"({"is":{"selfCorrelated":null}})", "", ""},
          {"checks twice", R"({"is":{"checks":[],"checks":[]}})", "duplicate field `checks`", ""},
          {"second value", R"({"is":{}} {})", "trailing characters", ""},
          {"blank", "  ", "EOF while parsing a value", ""},
          {"stage one element", R"({"is":[[]]})",
           "invalid length 1, expected struct AlphaSubmitStageDto with 2 elements", "is"},
          {"stage two elements", R"({"is":[[],null]})", "", ""},
          {"table without min and max",
           R"({"is":{"selfCorrelated":{"schema":{"name":"s","title":"t","properties":[]},"records":[]}}})",
           "", ""},
          {"schema without title",
           R"({"is":{"selfCorrelated":{"schema":{"name":"s","properties":[]},"records":[]}}})",
           "missing field `title`", "is.selfCorrelated.schema"},
          {"column type null",
           R"({"is":{"selfCorrelated":{"schema":{"name":"s","title":"t","properties":[{"name":"a","title":"A","type":null}]},"records":[]}}})",
           "expected a string", "is.selfCorrelated.schema.properties[0].type"},
          {"propertyType is not read",
           R"({"is":{"selfCorrelated":{"schema":{"name":"s","title":"t","properties":[{"name":"a","title":"A","propertyType":"x"}]},"records":[]}}})",
           "missing field `type`", ""},
          {"row is an object",
           R"({"is":{"selfCorrelated":{"schema":{"name":"s","title":"t","properties":[]},"records":[{}]}}})",
           "invalid type: map, expected a sequence", "is.selfCorrelated.records[0]"},
      },
      read_alpha_submit_response);
}

// Unknown top-level keys such as "other" are ignored. The check stage's array form takes zero or
// one element, whereas the submit stage needs exactly two.
TEST(CheckResponse, ReadRules) {
  auto answer = read_alpha_check_response(
      R"({"is":{"checks":[{"name":"SELF_CORRELATION","result":"FAIL"}]},"other":[1]})");
  ASSERT_TRUE(answer.ok()) << answer.error().full();
  ASSERT_EQ(answer->is.checks.size(), 1u);
  EXPECT_EQ(answer->is.checks[0].result, "FAIL");
  check_reads(
      {
          {"stage of no element", R"({"is":[]})", "", ""},
          {"stage of one element", R"({"is":[[]]})", "", ""},
          {"stage of two elements", R"({"is":[[],[]]})", "trailing characters", "is"},
          {"missing is", R"({"other":1})", "missing field `is`", ""},
      },
      read_alpha_check_response);
}

// These readers take a parsed JsonValue rather than text. An empty row is accepted, rows must be
// arrays, and a null table fails. Properties may be positional triples in the order name, title,
// type.
TEST(TableReaders, FromParsedValues) {
  auto rows = read_recordset_rows(*json::parse_json(R"([["2020-01-02",1.5,null,true],[]])"));
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->at(0).size(), 4u);
  EXPECT_FALSE(read_recordset_rows(*json::parse_json(R"([{"a":1}])")).ok());
  EXPECT_FALSE(read_recordset_rows(*json::parse_json("null")).ok());
  auto schema = read_alpha_table_schema(
      *json::parse_json(R"({"name":"pnl","title":"PnL","properties":[{"name":"date","title":"Date","type":"date"}]})"));
  ASSERT_TRUE(schema.ok());
  EXPECT_EQ(schema->properties.at(0).type, "date");
  auto props = read_alpha_table_properties(*json::parse_json(R"([["a","A","string"]])"));
  ASSERT_TRUE(props.ok());
  EXPECT_EQ(props->at(0).title, "A");
}

// A single row whose correlation is NaN, which the writers emit as null. `min` is left unset.
SelfCorrelationResult sample_table() {
  SelfCorrelationResult table;
  table.schema = {"selfCorrelated", "Self Correlation", {{"id", "Id", "string"}}};
  SelfCorrelationRecord row;
  row.id = "B2";
  row.correlation = NAN;
  row.sharpe = 1.5;
  table.records.push_back(row);
  table.max = 0.5;
  return table;
}

TEST(SubmitAnswers, WrittenForms) {
  // The outcome's three positional values become alphaId, statusCode and accepted, in that order.
  EXPECT_EQ(write_submit_outcome({"A1", 201, true}),
            R"({"alphaId":"A1","statusCode":201,"accepted":true})");
  // A default poll result writes an empty checks list, a null table and submitted false.
  EXPECT_EQ(write_submit_poll_result({}), R"({"checks":[],"selfCorrelated":null,"submitted":false})");

  AlphaSubmitPollResult poll;
  poll.self_correlated = sample_table();
  poll.submitted = true;
  // The text writer keeps the declared field order, with every unset record field and `min`
  // written as null.
  EXPECT_EQ(write_submit_poll_result(poll),
            R"({"checks":[],"selfCorrelated":{"schema":{"name":"selfCorrelated",)"
            R"("title":"Self Correlation","properties":[{"name":"id","title":"Id",)"
            R"("propertyType":"string"}]},"records":[{"id":"B2","name":null,)"
            R"("instrumentType":null,"region":null,"universe":null,"correlation":null,)"
            R"("sharpe":1.5,"returns":null,"turnover":null,"fitness":null,"margin":null}],)"
            R"("min":null,"max":0.5},"submitted":true})");

  AlphaSubmitError error;
  error.endpoint = "POST /alphas/A1/submit";
  error.alpha_id = "A1";
  error.message = "提交失败";
  // The error is built as a JsonValue, and its text lists keys in sorted order, unlike the text
  // writers above. Unset optionals become null, and the non-ASCII message is written unescaped.
  EXPECT_EQ(json::to_text(write_submit_error_value(error)),
            R"({"alphaId":"A1","checks":null,"endpoint":"POST /alphas/A1/submit",)"
            R"("message":"提交失败","selfCorrelated":null,"statusCode":null,"timeoutSeconds":null})");

  AlphaCheckDto check;
  check.name = "SELF_CORRELATION";
  check.limit = 0.7;
  error.checks = std::vector<AlphaCheckDto>{check};
  error.status_code = 403;
  error.self_correlated = sample_table();
  const std::string text = json::to_text(write_submit_error_value(error));
  // The sorted key order also holds inside nested check and table objects.
  EXPECT_THAT(text, HasSubstr(R"("checks":[{"competitions":null,"date":null,"limit":0.7,)"
                              R"("message":null,"name":"SELF_CORRELATION","result":null,"value":null}])"));
  EXPECT_THAT(text, HasSubstr(R"("selfCorrelated":{"max":0.5,"min":null,"records":[{"correlation":null,)"
                              R"("fitness":null,"id":"B2","instrumentType":null,"margin":null,"name":null,)"
                              R"("region":null,"returns":null,"sharpe":1.5,"turnover":null,"universe":null}],)"
                              R"("schema":{"name":"selfCorrelated","properties":[{"name":"id",)"
                              R"("propertyType":"string","title":"Id"}],"title":"Self Correlation"}})"));
  EXPECT_THAT(text, HasSubstr(R"("statusCode":403)"));

  // Writes the `selfCorrelated` key into an existing object, as null when no table is given.
  json::JsonValue object = json::JsonValue::object();
  write_self_correlation(object, std::nullopt);
  EXPECT_EQ(json::to_text(object), R"({"selfCorrelated":null})");
}

}  // namespace
}  // namespace zyq
