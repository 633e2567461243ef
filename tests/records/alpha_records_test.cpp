/*
 * Tests the alpha item record and its nested settings, checks and metrics through three readers:
 * the strict text reader, the value reader that works on an already parsed document, and the
 * tolerant reader that falls back to a sanitized read. Reads are compared by writing the records
 * back to text, so two reads agree when their written forms are equal. Tables of bodies pin the
 * exact error text and field path for each broken shape, including the array form, in which a
 * struct is a list of its fields in order. The writers are checked for key order, for null in
 * place of absent or non-finite numbers, and for number formatting.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "json/record.h"
#include "records/read_cases.h"
#include "wqb/dto/alpha_item.h"

namespace zyq {
namespace {

using testing_records::check_reads;
using testing_records::fixture;
using testing_records::ReadCase;
using ::testing::HasSubstr;

// The four fields a strict read requires, left without the closing brace so alpha_with can append
// more members.
const std::string kMinimal = R"({"id":"a","settings":{},"tags":[],"classifications":[])";

// The minimal alpha with extra members appended.
std::string alpha_with(const std::string& members) { return kMinimal + "," + members + "}"; }

// Reads the text directly, with no tolerant fallback.
Result<AlphaItemDto> strict(const std::string& body) {
  return json::read_json_text<AlphaItemDto>(body);
}

TEST(AlphaItem, RealAnswerReadsAndWritesBack) {
  auto alpha = strict(fixture("alpha_item.json"));
  ASSERT_TRUE(alpha.ok()) << alpha.error().full();
  EXPECT_EQ(alpha->id, "Xk2mP9q");
  EXPECT_EQ(alpha->settings.delay, 1);
  EXPECT_FALSE(alpha->settings.max_position.has_value());
  EXPECT_EQ(alpha->regular->operator_count, 2);
  ASSERT_TRUE(alpha->is.has_value());
  EXPECT_EQ(alpha->is->long_count, 1530);
  EXPECT_EQ(alpha->is->pnl, 3912044.0);
  ASSERT_EQ(alpha->is->checks.size(), 5u);
  EXPECT_EQ(alpha->is->checks[4].limit, 0.1);          // lenient text with a blank
  EXPECT_FALSE(alpha->is->checks[4].value.has_value());  // "n/a"
  EXPECT_FALSE(alpha->os.has_value());
  EXPECT_FALSE(alpha->competitions.has_value());
  // Writing the read record must reproduce the written fixture byte for byte.
  EXPECT_EQ(json::to_json_text(*alpha), fixture("alpha_item.written.json"));
}

TEST(AlphaItem, StrictReadRules) {
  check_reads(
      {
          {"minimal", kMinimal + "}", "", ""},
          {"empty object", "{}", "missing field `id`", ""},
          {"id checked first", R"({"settings":{},"classifications":[]})", "missing field `id`", ""},
          {"tags missing", R"({"id":"a","settings":{}})", "missing field `tags`", ""},
          {"settings missing", R"({"id":"a","tags":[],"classifications":[]})",
           "missing field `settings`", ""},
          {"settings null", R"({"id":"a","settings":null,"tags":[],"classifications":[]})",
           "invalid type: null, expected struct AlphaSettingsDto", "settings"},
          {"tags null", R"({"id":"a","settings":{},"tags":null,"classifications":[]})",
           "invalid type: null, expected a sequence", "tags"},
          {"tag not text", R"({"id":"a","settings":{},"tags":["a",1],"classifications":[]})",
           "invalid type: integer `1`, expected a string", "tags[1]"},
          {"id number", R"({"id":12345,"settings":{},"tags":[],"classifications":[]})",
           "invalid type: integer `12345`, expected a string", "id"},
          {"empty id", R"({"id":"","settings":{},"tags":[],"classifications":[]})", "", ""},
          {"favorite 1", alpha_with(R"("favorite":1)"), "expected a boolean", "favorite"},
          {"favorite text", alpha_with(R"("favorite":"true")"), "expected a boolean", "favorite"},
          {"favorite null", alpha_with(R"("favorite":null)"), "", ""},
          {"duplicate after null", alpha_with(R"("name":null,"name":"x")"),
           "duplicate field `name`", ""},
          {"undeclared key twice", alpha_with(R"("links":1,"links":{"a":[1]})"), "", ""},
          {"case differs", R"({"id":"a","settings":{},"Tags":[],"classifications":[]})",
           "missing field `tags`", ""},
          {"escaped key", R"({"id":"a","settings":{},"t\u0061gs":[],"classifications":[]})", "",
           ""},
          {"operatorCount float", alpha_with(R"("regular":{"operatorCount":1.0})"),
           "invalid type: floating point `1.0`, expected i32", "regular.operatorCount"},
          {"operatorCount range", alpha_with(R"("regular":{"operatorCount":2147483648})"),
           "invalid value: integer `2147483648`, expected i32", "regular.operatorCount"},
          {"regular array", alpha_with(R"~("regular":["rank(returns)",null,1])~"), "", ""},
          {"regular short", alpha_with(R"~("regular":["rank(returns)"])~"),
           "invalid length 1, expected struct AlphaRegularDto with 3 elements", "regular"},
          {"regular long", alpha_with(R"("regular":["a",null,1,2])"), "trailing characters",
           "regular"},
          {"stage text", alpha_with(R"("is":"x")"), "expected struct AlphaPerformanceDto", "is"},
          {"checks null", alpha_with(R"("is":{"checks":null})"),
           "invalid type: null, expected a sequence", "is.checks"},
          {"longCount float", alpha_with(R"("is":{"longCount":12.0})"),
           "invalid type: floating point `12.0`, expected i64", "is.longCount"},
          {"longCount exponent", alpha_with(R"("is":{"longCount":1.2e1})"), "expected i64",
           "is.longCount"},
          {"longCount minus zero", alpha_with(R"("is":{"longCount":-0})"),
           "invalid type: floating point `-0.0`, expected i64", "is.longCount"},
          {"longCount too large", alpha_with(R"("is":{"longCount":9223372036854775808})"),
           "invalid value: integer `9223372036854775808`, expected i64", "is.longCount"},
          {"longCount smallest", alpha_with(R"("is":{"longCount":-9223372036854775808})"), "",
           ""},
          {"sharpe text", alpha_with(R"("is":{"sharpe":"1.2"})"),
           "invalid type: string \"1.2\", expected f64", "is.sharpe"},
          {"check as text", alpha_with(R"("is":{"checks":["x"]})"),
           "expected struct AlphaCheckDto", "is.checks[0]"},
          {"check name number", alpha_with(R"("is":{"checks":[{"name":5}]})"),
           "expected a string", "is.checks[0].name"},
          {"check short array", alpha_with(R"("is":{"checks":[[null,null,null,null,null,null]]})"),
           "invalid length 6, expected struct AlphaCheckDto with 7 elements", "is.checks[0]"},
          {"competition short", alpha_with(R"("is":{"checks":[{"competitions":[["c"]]}]})"),
           "invalid length 1, expected struct AlphaCompetitionDto with 2 elements",
           "is.checks[0].competitions[0]"},
          {"classification id number", R"({"id":"a","settings":{},"tags":[],"classifications":[{"id":5}]})",
           "expected a string", "classifications[0].id"},
          {"classifications null", R"({"id":"a","settings":{},"tags":[],"classifications":null})",
           "invalid type: null, expected a sequence", "classifications"},
          {"settings twice", alpha_with(R"("settings":{})"), "duplicate field `settings`", ""},
          {"malformed skipped value", alpha_with(R"("links":"open)"), "EOF while parsing a string",
           ""},
          {"whole alpha null", "null", "invalid type: null, expected struct AlphaItemDto", ""},
          {"whole alpha text", R"("a")", "expected struct AlphaItemDto", ""},
          {"empty array", "[]", "invalid length 0, expected struct AlphaItemDto with 29 elements",
           ""},
          {"misspelt null", alpha_with(R"("regular":nul)"), "expected ident", ""},
          {"trailing comma", R"({"id":"a",})", "trailing comma", ""},
          {"empty body", "", "EOF while parsing a value at line 1 column 0", ""},
      },
      strict);
}

TEST(AlphaItem, ArrayFormMatchesObjectForm) {
  // 28 values: "a" at index 0, {} at 3, the two empty lists at 13 and 14, and null everywhere
  // else.
  std::string fields = R"("a",null,null,{},null,null,null,null,null,null,null,null,null,[],[],)"
                       R"(null,null,null,null,null,null,null,null,null,null,null,null,null)";
  // One more null makes the 29 elements the array form needs, and the result writes the same text
  // as the minimal object.
  auto from_array = strict("[" + fields + ",null]");
  ASSERT_TRUE(from_array.ok()) << from_array.error().full();
  auto from_object = strict(kMinimal + "}");
  ASSERT_TRUE(from_object.ok());
  EXPECT_EQ(json::to_json_text(*from_array), json::to_json_text(*from_object));

  auto short_array = strict("[" + fields + "]");
  ASSERT_FALSE(short_array.ok());
  EXPECT_THAT(short_array.error().message(),
              HasSubstr("invalid length 28, expected struct AlphaItemDto with 29 elements"));
  // Thirty elements is one too many, and the text reader reports the extra one as trailing
  // characters.
  auto long_array = strict("[" + fields + ",null,null]");
  ASSERT_FALSE(long_array.ok());
  EXPECT_THAT(long_array.error().message(), HasSubstr("trailing characters"));
}

TEST(AlphaItem, FreeFormFieldsKeepTheirValue) {
  // competitions, team and pyramids keep whatever JSON they hold, and pyramids repeats the key
  // "a".
  auto alpha = strict(alpha_with(
      R"("competitions":[],"team":"x","pyramids":{"b":[1,{"b":null}],"a":-0,"a":2})"));
  ASSERT_TRUE(alpha.ok()) << alpha.error().full();
  EXPECT_TRUE(alpha->competitions->is_array());
  EXPECT_EQ(*alpha->team, "x");
  // Last repeated key wins, keys in byte order.
  EXPECT_EQ(json::to_text(*alpha->pyramids), R"({"a":2,"b":[1,{"b":null}]})");
}

TEST(AlphaItem, NestingLimit) {
  const std::string deep_ok = std::string(126, '[') + std::string(126, ']');
  EXPECT_TRUE(strict(alpha_with(R"("team":)" + deep_ok)).ok());  // 127 levels in all
  // One more array takes the depth past the limit.
  const std::string too_deep = std::string(127, '[') + std::string(127, ']');
  auto r = strict(alpha_with(R"("team":)" + too_deep));
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message(), HasSubstr("recursion limit exceeded"));
}

// Tolerant read; the label appears in failures as "failed to parse GET /alphas/A1 response".
Result<AlphaItemDto> tolerant(const std::string& body) {
  return read_alpha_item_from_value(body, "GET /alphas/A1");
}

TEST(AlphaItemTolerant, FallsBackAndRepairs) {
  struct Row {
    std::string name;
    std::string body;
    std::optional<std::string> author;
    std::size_t tags;
  };
  // An author object is reduced to text: its id when that is a string, else userId, else name, and
  // a null author stays absent. tags that are null, missing or not a list become empty, and a
  // non-list classifications is tolerated. A repeated tags key keeps the last value, which gives
  // two tags. Whitespace after the body is allowed.
  const std::vector<Row> rows = {
      {"strict then whitespace", kMinimal + ",\"author\":\"z\"}\n  ", "z", 0},
      {"author id", alpha_with(R"("author":{"id":"A1","userId":"U1"})"), "A1", 0},
      {"author userId", alpha_with(R"("author":{"id":7,"userId":"U1"})"), "U1", 0},
      {"author name", alpha_with(R"("author":{"name":"N1"})"), "N1", 0},
      {"author null", alpha_with(R"("author":null)"), std::nullopt, 0},
      {"tags null", R"({"id":"a","settings":{},"tags":null,"classifications":[]})",
       std::nullopt, 0},
      {"tags missing", R"({"id":"a","settings":{}})", std::nullopt, 0},
      {"tags text", R"({"id":"a","settings":{},"tags":"x","classifications":7})", std::nullopt,
       0},
      {"duplicate key last wins", alpha_with(R"("tags":["x","y"])"), std::nullopt, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto alpha = tolerant(row.body);
    ASSERT_TRUE(alpha.ok()) << alpha.error().full();
    EXPECT_EQ(alpha->author, row.author);
    EXPECT_EQ(alpha->tags.size(), row.tags);
  }
  // A null checks list inside is becomes empty instead of failing, and a null os stays absent.
  auto repaired = tolerant(alpha_with(R"("is":{"checks":null},"os":null)"));
  ASSERT_TRUE(repaired.ok()) << repaired.error().full();
  EXPECT_TRUE(repaired->is.has_value());
  EXPECT_TRUE(repaired->is->checks.empty());
  EXPECT_FALSE(repaired->os.has_value());
}

TEST(AlphaItemTolerant, Failures) {
  const std::string parse = "failed to parse GET /alphas/A1 response";
  const std::string after = parse + " after consultant-compatible sanitization";
  struct Row {
    std::string name;
    std::string body;
    std::string message;
    std::string cause;
  };
  // Text that does not parse as a single JSON value fails with the plain message; a value that
  // parses but still fails after sanitizing gets the longer one. In "first key in byte order",
  // author sorts before type, so the author error is the one reported.
  const std::vector<Row> rows = {
      {"second value", kMinimal + "} {}", parse, "trailing characters"},
      {"empty", "", parse, "EOF while parsing a value at line 1 column 0"},
      {"blank", "  \n", parse, "EOF while parsing a value"},
      {"author without text", alpha_with(R"("author":{"email":"x"})"), after,
       "invalid type: map, expected a string"},
      {"author empty object", alpha_with(R"("author":{})"), after, "expected a string"},
      {"stage text", alpha_with(R"("is":"x")"), after, "expected struct AlphaPerformanceDto"},
      {"no id", R"({"settings":{}})", after, "missing field `id`"},
      {"id number", R"({"id":5,"settings":{}})", after, "expected a string"},
      {"settings null", R"({"id":"a","settings":null})", after,
       "invalid type: null, expected struct AlphaSettingsDto"},
      {"tag not text", R"({"id":"a","settings":{},"tags":["a",1]})", after, "expected a string"},
      {"body is a number", "5", after, "invalid type: integer `5`, expected struct AlphaItemDto"},
      {"first key in byte order", alpha_with(R"("type":5,"author":{})"), after,
       "invalid type: map, expected a string"},
      {"array short", "[\"a\",null,null,{}]",
       after, "invalid length 4, expected struct AlphaItemDto with 29 elements"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto alpha = tolerant(row.body);
    ASSERT_FALSE(alpha.ok());
    EXPECT_EQ(alpha.error().message(), row.message);
    // The underlying reader error is checked in the second entry of the chain.
    ASSERT_GE(alpha.error().chain().size(), 2u);
    EXPECT_THAT(alpha.error().chain()[1], HasSubstr(row.cause));
  }
}

TEST(AlphaItemTolerant, ValueArrayFormLengths) {
  std::string fields;
  for (int i = 0; i < 30; ++i) {
    // Builds 30 elements in the same shape as the array form above: "a" at 0, {} at 3, [] at 13
    // and 14, and null elsewhere.
    fields += i == 0 ? "\"a\"" : (i == 3 ? ",{}" : (i == 13 || i == 14 ? ",[]" : ",null"));
  }
  // The strict read fails on the 30th element; the value read names the whole length.
  auto alpha = tolerant("[" + fields + "]");
  ASSERT_FALSE(alpha.ok());
  EXPECT_THAT(alpha.error().chain()[1],
              HasSubstr("invalid length 30, expected fewer elements in array"));
}

TEST(AlphaSettings, ReadAndWrite) {
  auto read = [](const std::string& body) { return json::read_json_text<AlphaSettingsDto>(body); };
  check_reads(
      {
          {"delay float", R"({"delay":1.0})", "floating point `1.0`, expected i32", "delay"},
          {"delay exponent", R"({"delay":1e0})", "expected i32", "delay"},
          {"delay text", R"({"delay":"1"})", "invalid type: string \"1\", expected i32", "delay"},
          {"delay max", R"({"delay":2147483647})", "", ""},
          {"delay min", R"({"delay":-2147483648})", "", ""},
          {"delay over", R"({"delay":2147483648})", "invalid value", "delay"},
          {"visualization 0", R"({"visualization":0})", "expected a boolean", "visualization"},
          {"truncation text", R"({"truncation":"0.1"})", "expected f64", "truncation"},
          {"region twice", R"({"region":null,"region":null})", "duplicate field `region`", ""},
          {"nested undeclared", R"({"x":{"a":[1,{"b":2}]},"region":"USA"})", "", ""},
          {"null", "null", "expected struct AlphaSettingsDto", ""},
          {"number", "3", "expected struct AlphaSettingsDto", ""},
      },
      read);

  // Sixteen nulls, one short of the 17 elements settings take in array form.
  std::string sixteen = "[null";
  for (int i = 1; i < 16; ++i) sixteen += ",null";
  auto short_form = read(sixteen + "]");
  ASSERT_FALSE(short_form.ok());
  EXPECT_THAT(short_form.error().message(),
              HasSubstr("invalid length 16, expected struct AlphaSettingsDto with 17 elements"));
  // With 18 elements the text reader reports trailing characters, while the value reader names the
  // whole length.
  EXPECT_THAT(read(sixteen + ",null,null]").error().message(), HasSubstr("trailing characters"));
  auto long_value = json::read_json_value<AlphaSettingsDto>(*json::parse_json(sixteen + ",null,null]"));
  EXPECT_THAT(long_value.error().message(),
              HasSubstr("invalid length 18, expected fewer elements in array"));

  // "Region" differs in case, so it is ignored as undeclared. The integer truncation is accepted
  // as f64 and written as 1.0. The language keeps its tab, written back as \t, and its Chinese
  // characters unescaped.
  auto settings = read(R"({"Region":"x","region":"","truncation":1,"language":"中文\t"})");
  ASSERT_TRUE(settings.ok());
  std::string out;
  write_alpha_settings(*settings, out);
  EXPECT_EQ(out,
            R"({"instrumentType":null,"region":"","universe":null,"delay":null,"decay":null,)"
            R"("neutralization":null,"truncation":1.0,"pasteurization":null,"unitHandling":null,)"
            R"("nanHandling":null,"maxTrade":null,"maxPosition":null,"language":"中文\t",)"
            R"("visualization":null,"startDate":null,"endDate":null,"testPeriod":null})");
  // Read back through either reader gives the same record.
  auto again = read(out);
  ASSERT_TRUE(again.ok());
  auto from_value = json::read_json_value<AlphaSettingsDto>(*json::parse_json(out));
  ASSERT_TRUE(from_value.ok());
  EXPECT_EQ(json::to_json_text(*again), out);
  EXPECT_EQ(json::to_json_text(*from_value), out);
}

TEST(AlphaChecks, LenientNumbers) {
  struct Row {
    std::string limit;
    std::optional<double> expected;
  };
  // Accepted: plain numbers, quoted numbers, surrounding whitespace including U+00A0 and U+3000, a
  // leading plus or dot, an exponent, and a trailing dot. Everything else reads as absent without
  // failing the read: empty text, a decimal comma, hex, an unfinished exponent, words, booleans,
  // lists, objects and null.
  const std::vector<Row> rows = {
      {"0.7", 0.7},      {R"("0.7")", 0.7},  {R"(" 0.7 ")", 0.7}, {R"("+.7")", 0.7},
      {R"("7e-1")", 0.7}, {"2", 2.0},         {R"("")", {}},       {R"("1,5")", {}},
      {R"("0x10")", {}},  {R"("1e")", {}},    {R"("abc")", {}},    {"true", {}},
      {"[1]", {}},        {R"({"a":1})", {}}, {"null", {}},        {R"("5.")", 5.0},
      {"\"\u00a00.5\u3000\"", 0.5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.limit);
    const std::string body = R"([{"name":"C","limit":)" + row.limit + "}]";
    // The text reader and the value reader must agree on every row.
    auto from_text = json::read_json_text<std::vector<AlphaCheckDto>>(body);
    ASSERT_TRUE(from_text.ok()) << from_text.error().full();
    EXPECT_EQ(from_text->at(0).limit, row.expected);
    auto from_value = json::read_json_value<std::vector<AlphaCheckDto>>(*json::parse_json(body));
    ASSERT_TRUE(from_value.ok());
    EXPECT_EQ(from_value->at(0).limit, row.expected);
  }
  // The special words and the overflowing 1e400 become NaN or infinities.
  auto special = json::read_json_text<std::vector<AlphaCheckDto>>(
      R"([{"limit":"NaN","value":"-inf"},{"limit":"1e400","value":"Infinity"}])");
  ASSERT_TRUE(special.ok());
  EXPECT_TRUE(std::isnan(*special->at(0).limit));
  EXPECT_EQ(*special->at(0).value, -INFINITY);
  EXPECT_EQ(*special->at(1).limit, INFINITY);
  std::string out;
  // Non-finite numbers are written as null.
  write_alpha_checks(*special, out);
  EXPECT_THAT(out, HasSubstr(R"("limit":null,"value":null)"));
}

TEST(AlphaChecks, WrittenForm) {
  std::string out;
  // An empty list writes as "[]".
  write_alpha_checks({}, out);
  EXPECT_EQ(out, "[]");
  AlphaCheckDto check;
  check.name = "SELF_CORRELATION";
  check.result = "FAIL";
  out.clear();
  // A check's unset fields are written as null, in a fixed key order.
  write_alpha_checks({check}, out);
  EXPECT_EQ(out, R"([{"name":"SELF_CORRELATION","result":"FAIL","limit":null,"value":null,)"
                 R"("date":null,"message":null,"competitions":null}])");
  // An empty competitions list writes as [] instead of null; the message escapes the newline and
  // the quotes but keeps Chinese characters unescaped.
  check.competitions.emplace();
  check.message = "a\n\"中\"";
  out.clear();
  write_alpha_checks({check}, out);
  EXPECT_THAT(out, HasSubstr(R"("message":"a\n\"中\"","competitions":[])"));

  // Object and array forms may mix in one list. The array form takes seven values, and each
  // competition is a two-element list whose second value is the name.
  auto mixed = json::read_json_text<std::vector<AlphaCheckDto>>(
      R"([{"name":"A","extra":{}},["B","PASS",1,"2",null,null,[["i","n"]]]])");
  ASSERT_TRUE(mixed.ok()) << mixed.error().full();
  EXPECT_EQ(mixed->at(1).competitions->at(0).name, "n");
}

TEST(AlphaMetrics, ArrayFormAndWriters) {
  // Eleven values read: in array form the twelfth may be left out, and the record then has no
  // checks. Ten values fail. The third value is longCount.
  const std::string eleven = "[1,2,3,4,5,6,7,8,9,10,\"2020-01-01\"";
  auto read = [](const std::string& body) {
    return json::read_json_text<std::optional<AlphaPerformanceDto>>(body);
  };
  auto complete = read(eleven + "]");
  ASSERT_TRUE(complete.ok()) << complete.error().full();
  EXPECT_TRUE((*complete)->checks.empty());
  EXPECT_EQ((*complete)->long_count, 3);
  auto ten = read("[1,2,3,4,5,6,7,8,9,10]");
  EXPECT_THAT(ten.error().message(),
              HasSubstr("invalid length 10, expected struct AlphaPerformanceDto with 12 elements"));
  // The value reader names the full length of 13.
  auto thirteen_value = json::read_json_value<std::optional<AlphaPerformanceDto>>(
      *json::parse_json(eleven + ",[],null]"));
  EXPECT_THAT(thirteen_value.error().message(),
              HasSubstr("invalid length 13, expected fewer elements in array"));
  // A null body reads as an empty optional.
  auto null_metrics = read("null");
  ASSERT_TRUE(null_metrics.ok());
  EXPECT_FALSE(null_metrics->has_value());

  // The writers append members to out and share the first flag, which decides whether a comma goes
  // before each member.
  std::string out = "{";
  bool first = true;
  // A missing classification name is written as null, and absent metrics as a bare null.
  write_alpha_classifications(out, first, {AlphaClassificationDto{"C1", std::nullopt}});
  write_alpha_metrics(out, first, "isMetrics", std::nullopt);
  AlphaPerformanceDto metrics;
  metrics.sharpe = 1e15;
  metrics.turnover = 1.5e16;
  metrics.returns = 0.00001;
  metrics.drawdown = 0.000001;
  metrics.margin = -2.5;
  metrics.long_count = -3;
  metrics.fitness = NAN;
  write_alpha_metrics(out, first, "osMetrics", metrics);
  out += "}";
  // 1e15 is written in full with .0, while 1.5e16 switches to 1.5e+16. 0.00001 stays plain, while
  // 0.000001 becomes 1e-6. NaN becomes null, the integer is written plainly, unset fields are
  // null, and checks is [].
  EXPECT_EQ(out,
            R"({"classifications":[{"id":"C1","name":null}],"isMetrics":null,"osMetrics":{)"
            R"("pnl":null,"bookSize":null,"longCount":-3,"shortCount":null,"turnover":1.5e+16,)"
            R"("returns":0.00001,"drawdown":1e-6,"margin":-2.5,"sharpe":1000000000000000.0,)"
            R"("fitness":null,"startDate":null,"checks":[]}})");
}

}  // namespace
}  // namespace zyq
