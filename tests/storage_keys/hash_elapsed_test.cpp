/*
 * Pins expression_hash to fixed SipHash-1-3 values written as 16 lowercase hex digits. It checks
 * that Unicode White_Space is stripped before hashing while other characters, zero-width ones
 * included, are kept. It also tabulates elapsed_between over timestamp pairs, which yields text
 * counting seconds, minutes and hours, or no value when either side is missing or malformed.
 */
#include "base/elapsed_time.h"
#include "base/expression_hash.h"

#include <gtest/gtest.h>

namespace zyq {
namespace {

struct HashCase {
  const char* text;
  const char* hash;
};

// Expected values computed independently (a separate SipHash-1-3 implementation).
TEST(ExpressionHash, KnownValues) {
  const std::vector<HashCase> cases = {
      {"", "30406ea523c53def"},
      {"abc", "ef09e0f4895a251d"},
      {"rank(close)", "1888d68ad1ce5f78"},
      {"Rank(close)", "391b93a798998d0d"},
      {"ts_mean(close, 20)", "60ba2369c1ce9e9b"},
      {"排名(close)", "1a06fc219d7b1ccc"},
      // Message lengths around the 8-byte block boundary (the 0xFF byte included).
      {"abcdefg", "2295ef44bd078ae9"},
      {"abcdefgh", "5cd7657fa7f96c16"},
      {"abcdefghijklmno", "3f016393f7fd4069"},
      {"abcdefghijklmnop", "3285423a7a07b06e"},
      // Zero-width characters are not White_Space and stay.
      {"rank(\u200bclose)", "1a00a4865838e8c7"},
      // Below 2^60: the leading zero is written.
      {"\ufeffrank(close)", "03b5278362ba3627"},
  };
  // Differing case, non-ASCII text and block-boundary lengths must each give their own fixed
  // value.
  for (const auto& c : cases) EXPECT_EQ(expression_hash(c.text), c.hash) << c.text;
}

TEST(ExpressionHash, WhitespaceDoesNotCount) {
  const std::vector<std::string> blank = {" ", "\t\n\r\v\f", "\u3000\u3000", "\u0085\u00a0\u1680",
                                          "\u2000\u2005\u200a\u2028\u2029\u202f\u205f"};
  // Stripping leaves nothing, so every blank string hashes like the empty string.
  for (const auto& text : blank) EXPECT_EQ(expression_hash(text), "30406ea523c53def");

  const std::vector<std::string> same = {"rank( close )", "rank(close)\n", "rank(\u3000close)",
                                         "rank(\u00a0close)", "\trank ( close ) \r\n"};
  for (const auto& text : same) EXPECT_EQ(expression_hash(text), "1888d68ad1ce5f78") << text;
  // White space is removed even inside an identifier, so "ts_ mean" hashes as "ts_mean".
  EXPECT_EQ(expression_hash("ts_ mean(close,20)"), expression_hash("ts_mean(close, 20)"));
  // U+3000 and the space are removed, while U+200B and U+180E are not White_Space and are kept.
  EXPECT_EQ(strip_whitespace("a\u3000b\u200bc \u180e"), "ab\u200bc\u180e");
}

struct ElapsedCase {
  std::optional<std::string> start;
  std::optional<std::string> end;
  std::optional<std::string> text;
};

TEST(ElapsedBetween, Table) {
  const std::string t0 = "2026-05-08T10:00:00Z";
  // End before start gives "0 秒". Hours are not rolled into days (25 hours), and offsets convert
  // to UTC, so +08:00 at ten is 02:00Z and 30 minutes pass. A space, an underscore, lowercase t
  // and z, and -00:00 are accepted. Rejected inputs include a missing zone, trailing text, an
  // impossible day or hour, a bare dot and an offset without a colon.
  const std::vector<ElapsedCase> cases = {
      {t0, t0, "0 秒"},
      {t0, "2026-05-08T09:00:00Z", "0 秒"},
      {t0, "2026-05-08T10:00:59.999Z", "59 秒"},
      {t0, "2026-05-08T10:01:00Z", "1 分 0 秒"},
      {t0, "2026-05-08T10:59:59Z", "59 分 59 秒"},
      {t0, "2026-05-08T11:00:00Z", "1 小时 0 分 0 秒"},
      {t0, "2026-05-09T11:01:01Z", "25 小时 1 分 1 秒"},
      {"2026-05-08T10:00:00+08:00", "2026-05-08T02:30:00Z", "30 分 0 秒"},
      {"2026-05-08 10:00:00Z", "2026-05-08T10:00:42Z", "42 秒"},
      {"2026-05-08t10:00:00z", "2026-05-08T10:00:01-00:00", "1 秒"},
      {"2026-05-08_10:00:00Z", "2026-05-08T10:00:42Z", "42 秒"},
      // Fractions are dropped after the difference, not before.
      {"2026-05-08T10:00:00.700Z", "2026-05-08T10:00:01.200Z", "0 秒"},
      {"2026-05-08T10:00:00.2Z", "2026-05-08T10:00:01.2Z", "1 秒"},
      {"2026-02-28T23:00:00Z", "2026-03-01T00:00:00Z", "1 小时 0 分 0 秒"},
      {std::nullopt, t0, std::nullopt},
      {t0, std::nullopt, std::nullopt},
      {"", t0, std::nullopt},
      {"2026-05-08", t0, std::nullopt},
      {"2026-05-08T10:00:00", t0, std::nullopt},
      {t0, "2026-05-08T10:00:00Zjunk", std::nullopt},
      {"2026-02-30T10:00:00Z", t0, std::nullopt},
      {"2026-05-08T24:00:00Z", t0, std::nullopt},
      {"2026-05-08T10:00:00.Z", t0, std::nullopt},
      {"2026-05-08T10:00:00+0800", t0, std::nullopt},
  };
  // With fractions, 0.700 to 1.200 is 0.5 s and gives "0 秒", whereas truncating each side first
  // would give 1 second.
  for (const auto& c : cases)
    EXPECT_EQ(elapsed_between(c.start, c.end), c.text)
        << c.start.value_or("<none>") << " -> " << c.end.value_or("<none>");
}

}  // namespace
}  // namespace zyq
