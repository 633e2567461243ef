/*
 * Tests the JSON layer: how doubles are formatted, how strings are escaped, how free-form text is
 * parsed and which errors it reports, and how declared records are read and written. Each record
 * type is declared by a RecordSpec specialisation that lists its name and its fields in order,
 * with each field required, optional or defaulted. A record can be read from text with
 * read_json_text, from a parsed value with read_json_value, or stepwise with read_next; the same
 * error cases run through both the text and value paths. Text errors carry a line and column,
 * while value errors carry none.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/record.h"
#include "records/read_cases.h"

namespace zyq {
namespace {

using ::testing::HasSubstr;

TEST(JsonWriter, NumberLayout) {
  // Integral values keep a trailing ".0", and plain decimals are used from 1e-5 up to 1e15, with
  // exponent form outside that range; the digits are the shortest ones that read back to the same
  // double, and non-finite values become null.
  const std::vector<std::pair<double, std::string>> rows = {
      {1, "1.0"},
      {14400, "14400.0"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {0.00000125, "1.25e-6"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {-2.5, "-2.5"},
      {0.08, "0.08"},
      {12.5, "12.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [value, text] : rows) {
    EXPECT_EQ(json::format_double(value), text) << value;
    // Only finite values are read back, because NaN and infinity are written as null.
    if (std::isfinite(value)) {
      // What the writer emits reads back as the same double.
      auto back = json::read_json_text<double>(text);
      ASSERT_TRUE(back.ok()) << text;
      EXPECT_EQ(*back, value);
    }
  }
}

TEST(JsonWriter, StringEscapes) {
  std::string out;
  // The length 16 is given so that the embedded \x01 and \x1f are kept: 13 single bytes plus the
  // three bytes of the final character.
  json::write_string(out, std::string("q\"b\\/\b\f\n\r\t\x01\x1f\x7f中", 16));
  // Only control characters below 0x20, quote and backslash are escaped; slash, 0x7f and non-ASCII
  // bytes pass through.
  EXPECT_EQ(out, "\"q\\\"b\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f中\"");
}

TEST(JsonReader, FreeFormValues) {
  struct Row {
    std::string text;
    std::string written;  // empty: the parse must fail
    std::string error = "";
  };
  // Repeated keys keep the last value, and keys are written in byte order. 2^64 - 1 stays an
  // integer, one more becomes a double, and underflow gives zero or the smallest subnormal.
  // Nesting of 127 levels parses, while 128 hits the recursion limit.
  const std::vector<Row> rows = {
      {R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
      {R"({"é":1,"z":2,"A":3})", R"({"A":3,"z":2,"é":1})"},
      {"[-0, 0, -1, 18446744073709551615, 18446744073709551616, 1e2, 2.50]",
       "[-0.0,0,-1,18446744073709551615,1.8446744073709552e+19,100.0,2.5]"},
      {R"("\ud83d\ude00\u00e9\/")", "\"😀é/\""},
      {" \t\r\n null \n", "null"},
      {"", "", "EOF while parsing a value at line 1 column 0"},
      {"{\n  \"a\": tru\n}", "", "expected ident at line 2 column"},
      {"[1,]", "", "trailing comma"},
      {"[1 2]", "", "expected `,` or `]`"},
      {R"({"a" 1})", "", "expected `:`"},
      {R"({1:2})", "", "key must be a string"},
      {"{} {}", "", "trailing characters"},
      {"01", "", "trailing characters"},
      {"-", "", "EOF while parsing a value"},
      {"1.", "", "invalid number"},
      {"1e+", "", "invalid number"},
      {"1e400", "", "number out of range"},
      {"[1e-400, -2e-324, 4e-324]", "[0.0,-0.0,5e-324]"},
      {R"("\ud800")", "", "unexpected end of hex escape"},
      {R"("\udc00")", "", "lone leading surrogate"},
      {R"("\x")", "", "invalid escape"},
      {"\"a\nb\"", "", "control character"},
      {"\"\xc3\x28\"", "", "invalid unicode code point"},
      {"\"\xed\xa0\x80\"", "", "invalid unicode code point"},
      {"\"abc", "", "EOF while parsing a string"},
      {"{\"a\":1", "", "EOF while parsing an object"},
      {"[1", "", "EOF while parsing a list"},
      {std::string(127, '[') + std::string(127, ']'), std::string(127, '[') + std::string(127, ']')},
      {std::string(128, '[') + std::string(128, ']'), "", "recursion limit exceeded"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto value = json::parse_json(row.text);
    if (row.written.empty()) {
      ASSERT_FALSE(value.ok());
      EXPECT_THAT(value.error().message(), HasSubstr(row.error));
    } else {
      ASSERT_TRUE(value.ok()) << value.error().full();
      EXPECT_EQ(json::to_text(*value), row.written);
    }
  }
}

// A record declared the way every other room declares its own.
struct ProbeDto {
  std::string id;
  std::optional<std::int32_t> count;
  std::vector<std::string> tags;
  std::optional<double> ratio;
  std::uint16_t status = 0;
};

// Defaults that come from a function rather than from member initializers.
struct TunedDto {
  std::int32_t window = 0;
  std::vector<std::string> ops;
};

}  // namespace
}  // namespace zyq

// initial() supplies the starting record, so any defaulted field left out of the input takes 20 or
// {"rank"} instead of the member initialisers.
template <>
struct zyq::json::RecordSpec<zyq::TunedDto> {
  static constexpr std::string_view name = "TunedDto";
  static constexpr auto fields = std::make_tuple(defaulted_field("window", &TunedDto::window),
                                                 defaulted_field("ops", &TunedDto::ops));
  static TunedDto initial() { return TunedDto{20, {"rank"}}; }
};

template <>
struct zyq::json::RecordSpec<zyq::ProbeDto> {
  using R = ProbeDto;
  static constexpr std::string_view name = "ProbeDto";
  // Field order gives the array positions. count is written under the key "n", and a defaulted
  // field may be left off the end of an array while a required or optional one may not.
  static constexpr auto fields = std::make_tuple(
      required_field("id", &R::id), optional_field("count", &R::count).written_as("n"),
      defaulted_field("tags", &R::tags), defaulted_field("ratio", &R::ratio),
      defaulted_field("status", &R::status));
};

namespace zyq {
namespace {

TEST(RecordLayer, DeclaredRecordReadsBothWays) {
  auto text = [](const std::string& body) { return json::read_json_text<ProbeDto>(body); };
  auto value = [](const std::string& body) {
    return json::read_json_value<ProbeDto>(*json::parse_json(body));
  };
  // Each case runs through both the text path and the parsed-value path, expecting the same error
  // text and path.
  const std::vector<testing_records::ReadCase> shared = {
      {"object", R"({"id":"a","count":3,"tags":["x"],"ignored":{"deep":[1,2]}})", "", ""},
      {"defaults left out of the array", R"(["a",null])", "", ""},
      {"optional still needed in the array", R"(["a"])",
       "invalid length 1, expected struct ProbeDto with 5 elements", ""},
      {"missing required", R"({"count":1})", "missing field `id`", ""},
      {"float in integer", R"({"id":"a","count":2.5})",
       "invalid type: floating point `2.5`, expected i32", "count"},
      {"negative unsigned", R"({"id":"a","status":-1})",
       "invalid value: integer `-1`, expected u16", "status"},
      {"unsigned range", R"({"id":"a","status":65536})", "invalid value", "status"},
      {"ratio text", R"({"id":"a","ratio":"1"})", "invalid type: string \"1\", expected f64",
       "ratio"},
      {"tag list element", R"({"id":"a","tags":["x",null]})",
       "invalid type: null, expected a string", "tags[1]"},
      {"neither object nor array", "true",
       "invalid type: boolean `true`, expected struct ProbeDto", ""},
  };
  testing_records::check_reads(shared, text);
  testing_records::check_reads(shared, value);

  auto dup = text(R"({"id":"a","id":"b"})");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().message(), "duplicate field `id` at line 1 column 16");
  // A parsed value keeps the last repeated key instead.
  EXPECT_EQ(value(R"({"id":"a","id":"b"})")->id, "b");
  // Text errors carry the place, value errors do not.
  EXPECT_EQ(value(R"({"id":1})").error().message(), "invalid type: integer `1`, expected a string");
  // Six elements against five fields: the sixth is reported as trailing characters.
  EXPECT_EQ(text("[\"a\",null,[],null,1,2]").error().message(),
            "trailing characters at line 1 column 21");

  ProbeDto probe{"a", 7, {"x"}, 0.5, 3};
  // Text output keeps declaration order, whereas a parsed value writes its keys sorted.
  EXPECT_EQ(json::to_json_text(probe), R"({"id":"a","n":7,"tags":["x"],"ratio":0.5,"status":3})");
  EXPECT_EQ(json::to_text(json::to_json_value(probe)),
            R"({"id":"a","n":7,"ratio":0.5,"status":3,"tags":["x"]})");
}

TEST(RecordLayer, DefaultsFromTheDeclaration) {
  auto empty = json::read_json_text<TunedDto>("[]");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->window, 20);
  EXPECT_EQ(empty->ops, std::vector<std::string>{"rank"});
  // The object form misses ops and takes it from initial(), while the array form's explicit []
  // gives an empty list.
  auto listed = json::read_json_value<std::vector<TunedDto>>(*json::parse_json(R"([{"window":5},[7,[]]])"));
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->at(0).window, 5);
  EXPECT_EQ(listed->at(0).ops, std::vector<std::string>{"rank"});
  EXPECT_TRUE(listed->at(1).ops.empty());
}

TEST(RecordLayer, ReaderStandsBehindTheValue) {
  json::TextReader reader(R"(  {"id":"a"} ,  rest)");
  auto probe = json::read_next<ProbeDto>(reader);
  ASSERT_TRUE(probe.ok());
  // The reader stops right after the closing brace, two spaces plus ten characters, leaving the
  // comma and the rest unread.
  EXPECT_EQ(reader.position(), 12u);
}

}  // namespace
}  // namespace zyq
