/*
 * Finds the power of ten of the leading significant digit. It reads the exponent after "e" or "E",
 * then adds the offset of the first non-zero digit from the decimal point.
 */
#include "json/decimal.h"

#include <algorithm>

namespace zyq::json {

long decimal_magnitude(std::string_view text) {
  constexpr long kFar = 100000;  // beyond any double's exponent
  const std::size_t e = text.find_first_of("eE");
  long exponent = 0;
  if (e != std::string_view::npos) {
    std::size_t i = e + 1;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Each step clamps to kFar, so a very long exponent cannot overflow long.
    for (; i < text.size(); ++i) exponent = std::min(exponent * 10 + (text[i] - '0'), kFar);
    if (negative) exponent = -exponent;
  }
  const std::string_view mantissa = text.substr(0, e);
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return -kFar;
  // Example: "0.0123" has point 1 and first digit 3, giving shift -2. "123.4e5" has point 3 and
  // first digit 0, giving shift 2 plus 5, which is 7. With no point, point is the mantissa length.
  const long shift = first < point ? static_cast<long>(point - first) - 1
                                   : -static_cast<long>(first - point);
  return exponent + shift;
}

}  // namespace zyq::json
