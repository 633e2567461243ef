#pragma once
// Compact JSON text: the one number and string layout every writer of the system uses.

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"

namespace zyq::json {

// Quotation mark and backslash escaped, \b \t \n \f \r, other controls as \u00xx;
// everything else (solidus, DEL, non-ASCII) unchanged.
void write_string(std::string& out, std::string_view text);

// Shortest text that reads back as the same double: plain notation with ".0" on whole
// numbers when the decimal exponent is in [-5, 15], otherwise d[.ddd]e±x; non-finite as null.
void write_double(std::string& out, double value);
std::string format_double(double value);

void write_int(std::string& out, std::int64_t value);
void write_uint(std::string& out, std::uint64_t value);
inline void write_bool(std::string& out, bool value) { out += value ? "true" : "false"; }
inline void write_null(std::string& out) { out += "null"; }

// A free-form value: objects in their kept (byte) order, numbers by their kind.
void write_value(std::string& out, const JsonValue& value);
std::string to_text(const JsonValue& value);

}  // namespace zyq::json
