#pragma once
// Table-driven read checks shared by the record tests.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zyq::testing_records {

inline std::string fixture(const std::string& name) {
  std::ifstream in(std::string(ZYQ_FIXTURES_DIR) + "/records/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct ReadCase {
  std::string name;
  std::string body;
  std::string error;  // empty: the read must succeed; else a fragment of the message
  std::string field;  // the field the error must name (in its message or beneath it)
};

template <class ReadFn>
void check_reads(const std::vector<ReadCase>& cases, ReadFn read) {
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.body);
    auto result = read(c.body);
    if (c.error.empty()) {
      EXPECT_TRUE(result.ok()) << result.error().full();
      continue;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error().message(), ::testing::HasSubstr(c.error));
    if (!c.field.empty()) {
      EXPECT_THAT(result.error().full(), ::testing::HasSubstr("`" + c.field + "`"));
    }
  }
}

}  // namespace zyq::testing_records
