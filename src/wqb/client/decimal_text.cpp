/*
 * Checks a decimal text against a strict grammar by hand and only then lets strtod convert it, so
 * forms strtod would also take, such as leading spaces or hexadecimal, are refused.
 */
#include "wqb/client/decimal_text.h"

#include <cstdlib>
#include <limits>
#include <string>

namespace zyq {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> parse_decimal_float(std::string_view v) {
  std::size_t i = 0;
  bool negative = false;
  // A sign before "nan" is accepted and then dropped.
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  std::string word(v.substr(i));
  for (auto& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (word == "inf" || word == "infinity")
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < v.size() && is_digit(v[i])) ++i, ++int_digits;
  if (i < v.size() && v[i] == '.') {
    ++i;
    while (i < v.size() && is_digit(v[i])) ++i, ++frac_digits;
  }
  // Rejects "", "+" and "."; "5." and ".5" pass.
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
    ++i;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < v.size() && is_digit(v[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // Trailing characters, spaces included, refuse the text.
  if (i != v.size()) return std::nullopt;
  const std::string text(v);
  // The copy gives strtod a terminated text; an out-of-range value such as "1e999" comes back as
  // infinity.
  return std::strtod(text.c_str(), nullptr);
}

}  // namespace zyq
