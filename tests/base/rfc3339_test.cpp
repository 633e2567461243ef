#include "base/rfc3339.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace zyq {
namespace {

using namespace std::chrono;

// Every reading the core uses, by the letter the tables below name it with:
//   S  kRfc3339Form         an update offer's publication time (first reading)
//   B  kRfc3339OrBlankForm  alpha creation times and the synchronisation's bounds
//   A  kRfc3339AnySeparatorForm  elapsed times and the order of runs
//   U  kBlankUtcForm        an update offer's publication time (second reading)
//   O  kBlankOffsetForm     alpha creation times (second reading)
struct NamedForm {
  char letter;
  DateTimeForm form;
};
const NamedForm kForms[] = {{'S', kRfc3339Form},
                            {'B', kRfc3339OrBlankForm},
                            {'A', kRfc3339AnySeparatorForm},
                            {'U', kBlankUtcForm},
                            {'O', kBlankOffsetForm}};

struct AcceptCase {
  std::string text;
  std::string_view accepted_by;  // letters of the readings that take the text
};

TEST(DateTimeForms, EachReadingTakesItsOwnTexts) {
  const std::vector<AcceptCase> cases = {
      {"2026-05-08T10:00:00Z", "SBA"},
      {"2026-05-08t10:00:00z", "SBA"},
      {"2026-05-08 10:00:00Z", "BA"},
      {"2026-05-08 10:00:00z", "BA"},
      {"2026-05-08x10:00:00Z", "A"},
      {"2026-05-08\t10:00:00Z", "A"},
      {"2026-05-08\30310:00:00Z", ""},  // a byte outside ASCII
      // Offsets.
      {"2026-05-08T10:00:00+08:00", "SBA"},
      {"2026-05-08T10:00:00-00:00", "SBA"},
      {"2026-05-08T10:00:00+23:59", "SBA"},
      {"2026-05-08 10:00:00+08:00", "BAUO"},
      {"2026-05-08T10:00:00+24:00", ""},
      {"2026-05-08T10:00:00+08:60", ""},
      {"2026-05-08T10:00:00+0800", ""},
      {"2026-05-08T10:00:00+08", ""},
      {"2026-05-08T10:00:00", ""},
      {"2026-05-08 10:00:00", "U"},
      // Fractions.
      {"2026-05-08T10:00:00.5Z", "SBA"},
      {"2026-05-08T10:00:00.1234567891Z", "SBA"},
      {"2026-05-08 10:00:00.5+08:00", "BA"},
      {"2026-05-08 10:00:00.5", ""},
      {"2026-05-08T10:00:00.Z", ""},
      {"2026-05-08T10:00:00,5Z", ""},
      // Field ranges, leap seconds and days.
      {"2026-05-08T10:00:60Z", "SBA"},
      {"2026-05-08 10:00:60", "U"},
      {"2026-05-08T10:00:61Z", ""},
      {"2026-05-08T24:00:00Z", ""},
      {"2026-05-08T23:60:00Z", ""},
      {"2024-02-29T10:00:00Z", "SBA"},
      {"2026-02-29T10:00:00Z", ""},
      {"2026-13-01T10:00:00Z", ""},
      {"2026-05-00T10:00:00Z", ""},
      // Years the nanosecond instant holds, and none beyond (they used to overflow).
      {"1678-01-01T00:00:00Z", "SBA"},
      {"2261-12-31T23:59:59+23:59", "SBA"},
      {"1677-12-31T23:59:59Z", ""},
      {"2262-01-01T00:00:00Z", ""},
      {"9999-12-31T23:59:59Z", ""},
      {"0000-01-01 00:00:00", ""},
      // Shape.
      {"2026-5-08T10:00:00Z", ""},
      {"2026-05-08T1:00:00Z", ""},
      {"2026-05-08T10:00Z", ""},
      {"2026-05-08T10:00:00Zjunk", ""},
      {"2026-05-08T10:00:00Z ", ""},
      {" 2026-05-08T10:00:00Z", ""},
      {"2026-05-08T", ""},
      {"2026-05-08", ""},
      {"", ""},
  };
  for (const auto& c : cases)
    for (const auto& [letter, form] : kForms)
      EXPECT_EQ(parse_date_time(c.text, form).has_value(),
                c.accepted_by.find(letter) != std::string_view::npos)
          << '"' << c.text << "\" read as " << letter;
}

struct ReadCase {
  std::string text;
  DateTimeForm form;
  sys_time<nanoseconds> utc;
  minutes offset;
};

TEST(DateTimeForms, ReadingsKeepTheInstantAndTheOffset) {
  const sys_days day{2026y / May / 8};
  const std::vector<ReadCase> cases = {
      {"2026-05-08T10:00:00+08:00", kRfc3339Form, day + 2h, 8h},
      {"2026-05-08t10:00:00-05:30", kRfc3339Form, day + 15h + 30min, -(5h + 30min)},
      {"2026-05-08T10:00:00.1234567891z", kRfc3339Form, day + 10h + 123456789ns, 0min},
      {"2026-05-08 10:00:00", kBlankUtcForm, day + 10h, 0min},
      {"2026-05-08 10:00:00+08:00", kBlankOffsetForm, day + 2h, 8h},
      {"2026-05-08_10:00:00+08:00", kRfc3339AnySeparatorForm, day + 2h, 8h},
      // A leap second reads as its minute's last second with the fraction, or as the
      // minute's last nanosecond where the order of instants matters.
      {"2026-05-08T10:00:60.5Z", kRfc3339OrBlankForm, day + 10h + 59s + 500ms, 0min},
      {"2026-05-08T10:00:60.5Z", kRfc3339AnySeparatorForm, day + 10h + 1min - 1ns, 0min},
  };
  for (const auto& c : cases) {
    const auto t = parse_date_time(c.text, c.form);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->utc, c.utc) << c.text;
    EXPECT_EQ(t->offset, c.offset) << c.text;
  }
}

}  // namespace
}  // namespace zyq
