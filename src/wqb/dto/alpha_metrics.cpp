/*
 * Reads numbers that may arrive as JSON numbers or as strings, and writes alpha checks,
 * classifications and metrics through the JSON record writer. parse_lenient_number trims Unicode
 * White_Space from both ends and accepts an optional sign. It takes inf, infinity and nan in any
 * ASCII case, or a decimal with an optional exponent, which is normalized and then handed to
 * std::from_chars.
 */
#include "wqb/dto/alpha_metrics.h"

#include "json/decimal.h"

#include <charconv>
#include <limits>

namespace zyq {
namespace {

// Length of a Unicode White_Space character encoded at the start of `s`, or 0.
std::size_t whitespace_length(std::string_view s) {
  if (s.empty()) return 0;
  const unsigned char c = static_cast<unsigned char>(s[0]);
  // ASCII space and tab through carriage return are one byte; C2 85 and C2 A0 are U+0085 and
  // U+00A0.
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && s.size() >= 2) {
    const unsigned char d = static_cast<unsigned char>(s[1]);
    return d == 0x85 || d == 0xA0 ? 2 : 0;
  }
  if (s.size() < 3) return 0;
  const unsigned char d = static_cast<unsigned char>(s[1]);
  const unsigned char e = static_cast<unsigned char>(s[2]);
  if (c == 0xE1 && d == 0x9A && e == 0x80) return 3;                 // U+1680
  // E2 80 followed by 80 to 8A covers U+2000 to U+200A; A8 and A9 are U+2028 and U+2029, and AF is
  // U+202F.
  if (c == 0xE2 && d == 0x80 && (e <= 0x8A || e == 0xA8 || e == 0xA9 || e == 0xAF)) return 3;
  if (c == 0xE2 && d == 0x81 && e == 0x9F) return 3;                 // U+205F
  if (c == 0xE3 && d == 0x80 && e == 0x80) return 3;                 // U+3000
  return 0;
}

std::size_t trailing_whitespace_length(std::string_view s) {
  // Suffixes of one, two, then three bytes are tried. A lone trailing continuation byte such as A0
  // is not whitespace by itself, so the two- and three-byte forms are still reached.
  for (std::size_t len : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    if (s.size() >= len && whitespace_length(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    // Only `a` is lowercased, so `b` must already be lowercase, as every literal passed here is.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<double> parse_lenient_number(std::string_view text) {
  while (std::size_t n = whitespace_length(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_whitespace_length(text)) text.remove_suffix(n);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // The sign carries over to infinity, but nan ignores it: "-NaN" gives a positive quiet NaN.
  if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(text, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // digits [. digits*] | . digits+, then an optional exponent with at least one digit.
  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++int_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++frac_digits;
  }
  // Rejects text with no mantissa digits, such as "", ".", or "e5".
  if (int_digits == 0 && frac_digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // Anything left over rejects the whole text; "1.5x" and "1 2" both fail, because inner spaces
  // are not trimmed.
  if (i != text.size()) return std::nullopt;
  // from_chars wants digits on both sides of the point; give it that form.
  std::string normal;
  normal.reserve(text.size() + 2);
  // For example ".5" becomes "0.5", "5." becomes "5.0", and "5.e3" becomes "5.0e3".
  if (int_digits == 0) normal.push_back('0');
  normal.append(text.substr(0, mantissa_end));
  if (frac_digits == 0 && !normal.empty() && normal.back() == '.') normal.push_back('0');
  normal.append(text.substr(mantissa_end));
  double value = 0;
  auto res = std::from_chars(normal.data(), normal.data() + normal.size(), value);
  // The direction comes from json::decimal_magnitude of the normalized text. The sign, stripped
  // earlier, is applied afterwards, so "-1e999" gives negative infinity and "-1e-999" gives -0.0.
  if (res.ec == std::errc::result_out_of_range) {
    // Too large rounds to infinity, too small to zero, as a decimal parse rounds.
    value = json::decimal_magnitude(normal) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (res.ec != std::errc() || res.ptr != normal.data() + normal.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// A string goes through parse_lenient_number; null, booleans, arrays and objects give nullopt.
std::optional<double> read_lenient_number(const json::JsonValue& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return parse_lenient_number(value.get_ref<const std::string&>());
  return std::nullopt;
}

void write_alpha_checks(const std::vector<AlphaCheckDto>& checks, std::string& out) {
  json::write_json(out, checks);
}

void write_alpha_classifications(std::string& out, bool& first,
                                 const std::vector<AlphaClassificationDto>& classifications) {
  json::write_member(out, first, "classifications", classifications);
}

void write_alpha_metrics(std::string& out, bool& first, std::string_view key,
                         const std::optional<AlphaPerformanceDto>& metrics) {
  json::write_member(out, first, key, metrics);
}

}  // namespace zyq
