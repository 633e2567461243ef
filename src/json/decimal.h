#pragma once
// Decimal number texts.

#include <string_view>

namespace zyq::json {

// The decimal exponent of the first significant digit of a well-formed unsigned decimal
// text ("0.0123" gives -2, "1e400" gives 400; all zeros gives a large negative value). Tells
// an overflow from an underflow when a conversion is out of range.
long decimal_magnitude(std::string_view text);

}  // namespace zyq::json
