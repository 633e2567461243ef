/*
 * Produces compact JSON text with no whitespace. write_value walks a value recursively and hands
 * each scalar to the writer for its kind. write_string and write_double fix the escaping and
 * number layout that to_text and format_double also produce. Every writer appends to a string the
 * caller passes in.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace zyq::json {

void write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Bytes that need no escape are copied in runs: each escape first flushes text[run, i), then run
  // moves past the escaped byte.
  std::size_t run = 0;  // start of the pending unescaped run
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Bytes 0x80 and above pass through, so UTF-8 sequences are copied byte for byte.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void write_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  // Scientific format with no precision gives the shortest digits that round-trip, and 64 bytes is
  // ample for any double.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  // sci is "[-]d[.ddd]e[+-]xx" with the shortest round-trip digits.
  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  // digits holds the significand without its point: 1.2345e+02 gives digits 12345 and exponent 2.
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  if (negative) out.push_back('-');
  const int n = static_cast<int>(digits.size());
  // Traces: 123.45 has digits 12345 and exponent 2, with n = 5 > 3, so it prints 123, a point,
  // then 45. 1e15 prints 1, then fifteen zeros, then .0. 1.2e-4 prints 0., three zeros, then 12,
  // which is 0.00012.
  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (n <= exponent + 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(exponent + 1));
    }
    return;
  }
  // Outside that range, 1.5e20 has digits 15 and prints 1.5e+20, while 1e-7 has a single digit and
  // prints 1e-7 with no point.
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  // The exponent is written without the leading zero that to_chars puts on one-digit exponents.
  out += std::to_string(std::abs(exponent));
}

std::string format_double(double value) {
  std::string out;
  write_double(out, value);
  return out;
}

void write_int(std::string& out, std::int64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void write_uint(std::string& out, std::uint64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void write_value(std::string& out, const JsonValue& value) {
  using T = JsonValue::value_t;
  switch (value.type()) {
    // Discarded and binary values have no JSON text of their own, so they print as null.
    case T::null:
    case T::discarded:
    case T::binary: out += "null"; return;
    case T::boolean: write_bool(out, value.get<bool>()); return;
    case T::number_unsigned: write_uint(out, value.get<std::uint64_t>()); return;
    case T::number_integer: write_int(out, value.get<std::int64_t>()); return;
    case T::number_float: write_double(out, value.get<double>()); return;
    case T::string: write_string(out, value.get_ref<const std::string&>()); return;
    case T::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, element);
      }
      out.push_back(']');
      return;
    }
    case T::object: {
      out.push_back('{');
      bool first = true;
      // Keys are written in the order object_t iterates them, so the output follows the object's
      // kept order.
      for (const auto& [key, element] : value.get_ref<const JsonValue::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, key);
        out.push_back(':');
        write_value(out, element);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string to_text(const JsonValue& value) {
  std::string out;
  write_value(out, value);
  return out;
}

}  // namespace zyq::json
