/*
 * Checks that option records read from JSON and written back come out in one normalised form, and
 * that bad records fail with a message naming the field path. The round-trip table feeds each body
 * through the read-then-write helper. The rule table goes through `check_reads`, which matches a
 * fragment of the error message and the backquoted path in the full error. The file then checks a
 * nesting-depth limit and the two single-field writers sharing one output buffer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "records/read_cases.h"
#include "wqb/dto/options.h"

namespace zyq {
namespace {

using testing_records::check_reads;
using ::testing::HasSubstr;

// Returns the written text on success, or "error: " plus the full error text, so a failed read
// shows in the EXPECT_EQ diff instead of dereferencing a failed result.
std::string alpha_list_round_trip(const std::string& body) {
  auto options = read_alpha_list_options(body);
  if (!options.ok()) return "error: " + options.error().full();
  return write_alpha_list_options(*options);
}

TEST(Options, ReadAndWriteBack) {
  struct Row {
    std::string body;
    std::string written;
  };
  // The writer fills absent `choices` and `children` with null. It accepts a field given as a
  // positional array of four elements and emits field names and choice keys sorted. Of the
  // duplicate field names "r", the later one is kept. It writes only GET, so the POST entry is
  // dropped. Numbers are rewritten as 1e2 to 100.0 and -0 to -0.0, while integers like 1 stay
  // integers.
  const std::vector<Row> rows = {
      {R"({"actions":{"GET":{}}})", R"({"actions":{"GET":{}}})"},
      {R"({"actions":{"GET":{"region":{"type":"choice","required":false,"readOnly":false,"label":"Region"}}}})",
       R"({"actions":{"GET":{"region":{"type":"choice","required":false,"readOnly":false,)"
       R"("label":"Region","choices":null,"children":null}}}})"},
      {R"({"actions":{"GET":{"universe":["t",true,false,"U"],"region":["t",true,false,"R"],"delay":["t",true,false,"D"]}}})",
       R"({"actions":{"GET":{"delay":{"type":"t","required":true,"readOnly":false,"label":"D",)"
       R"("choices":null,"children":null},"region":{"type":"t","required":true,"readOnly":false,)"
       R"("label":"R","choices":null,"children":null},"universe":{"type":"t","required":true,)"
       R"("readOnly":false,"label":"U","choices":null,"children":null}}}})"},
      {R"({"actions":{"GET":{"r":["a",true,false,"1"],"r":["b",true,false,"2"]},"POST":{"x":1}}})",
       R"({"actions":{"GET":{"r":{"type":"b","required":true,"readOnly":false,"label":"2",)"
       R"("choices":null,"children":null}}}})"},
      {R"({"actions":{"GET":{"a":["t",true,false,"A",{"b":1,"a":2.5,"c":[1e2,2.0,-0]},{}]}}})",
       R"({"actions":{"GET":{"a":{"type":"t","required":true,"readOnly":false,"label":"A",)"
       R"("choices":{"a":2.5,"b":1,"c":[100.0,2.0,-0.0]},"children":{}}}}})"},
      {R"({"actions":{"GET":{"a":["t",true,false,"A",[],{"k":["c",false,true,"K",null,null]}]}}})",
       R"({"actions":{"GET":{"a":{"type":"t","required":true,"readOnly":false,"label":"A",)"
       R"("choices":[],"children":{"k":{"type":"c","required":false,"readOnly":true,"label":"K",)"
       R"("choices":null,"children":null}}}}}})"},
  };
  for (const Row& row : rows) {
    // Labels any failure in this loop with the input body that produced it.
    SCOPED_TRACE(row.body);
    EXPECT_EQ(alpha_list_round_trip(row.body), row.written);
  }
  // Unlike the alpha-list form, simulation options keep POST and omit the empty GET on writing,
  // and the field type goes out under "fieldType" rather than "type".
  auto simulation = read_simulation_options(
      R"({"actions":{"GET":{},"POST":{"region":{"type":"choice","required":true,"readOnly":false,"label":"Region"}}}})");
  ASSERT_TRUE(simulation.ok()) << simulation.error().full();
  EXPECT_EQ(write_simulation_options(*simulation),
            R"({"actions":{"POST":{"region":{"fieldType":"choice","required":true,)"
            R"("readOnly":false,"label":"Region","choices":null,"children":null}}}})");
}

TEST(Options, ReadRules) {
  // Wraps one field record as `actions.GET.f`, so each row varies only the record and the expected
  // path starts with "actions.GET.f".
  auto field = [](const std::string& record) {
    return R"({"actions":{"GET":{"f":)" + record + "}}}";
  };
  // A repeated key inside a field record is an error, even though a repeated field name in the GET
  // map was accepted above. Action names are case-sensitive. The whole response may also arrive as
  // a one-element array, which must then not be empty.
  check_reads(
      {
          {"label twice", field(R"({"type":"t","required":true,"readOnly":true,"label":"a","label":"b"})"),
           "duplicate field `label`", ""},
          {"no label", field(R"({"type":"t","required":true,"readOnly":true})"),
           "missing field `label`", "actions.GET.f"},
          {"required text", field(R"({"type":"t","required":"true","readOnly":true,"label":"L"})"),
           "expected a boolean", "actions.GET.f.required"},
          {"required null", field(R"({"type":"t","required":null,"readOnly":true,"label":"L"})"),
           "invalid type: null, expected a boolean", "actions.GET.f.required"},
          {"type number", field(R"({"type":1,"required":true,"readOnly":true,"label":"L"})"),
           "expected a string", "actions.GET.f.type"},
          {"three elements", field(R"(["t",true,false])"),
           "invalid length 3, expected struct AlphaActionFieldDto with 6 elements", "actions.GET.f"},
          {"seven elements", field(R"(["t",true,false,"L",null,null,1])"), "trailing characters",
           "actions.GET.f"},
          {"field map array", R"({"actions":{"GET":[]}})", "invalid type: sequence, expected a map",
           "actions.GET"},
          {"lower-case action", R"({"actions":{"get":{}}})", "missing field `GET`", "actions"},
          {"action map null", R"({"actions":null})", "expected struct AlphaActionMapDto", "actions"},
          {"response array", R"([[{}]])", "", ""},
          {"response empty array", R"([])",
           "invalid length 0, expected struct AlphaListOptionsResponseDto with 1 element", ""},
      },
      read_alpha_list_options);

  // Children nested deeper than the nesting limit fail instead of recursing further.
  std::string deep = R"(["t",true,false,"L",null,{"c":)";
  // Each of the 70 levels is a six-element field array whose last element is a children map
  // holding the next field. The innermost field has four elements, and every level is closed again
  // with "}]".
  std::string body = R"({"actions":{"GET":{"f":)";
  for (int i = 0; i < 70; ++i) body += deep;
  body += R"(["t",true,false,"L"])";
  for (int i = 0; i < 70; ++i) body += "}]";
  body += "}}}";
  auto too_deep = read_alpha_list_options(body);
  ASSERT_FALSE(too_deep.ok());
  EXPECT_THAT(too_deep.error().message(), HasSubstr("recursion limit exceeded"));

  // Both writers append to the same buffer and share `first`, which decides whether a comma goes
  // before the next entry. The caller supplies the surrounding braces.
  std::string out = "{";
  bool first = true;
  AlphaActionFieldDto f{"t", true, false, "L", std::nullopt, std::nullopt};
  write_alpha_action_field(out, first, "a", f);
  SimulationOptionFieldDto g{"t", true, false, "L", std::nullopt, std::nullopt};
  write_simulation_option_field(out, first, "b", g);
  out += "}";
  EXPECT_EQ(out, R"({"a":{"type":"t","required":true,"readOnly":false,"label":"L","choices":null,)"
                 R"("children":null},"b":{"fieldType":"t","required":true,"readOnly":false,)"
                 R"("label":"L","choices":null,"children":null}})");
}

}  // namespace
}  // namespace zyq
