/*
 * Builds error message texts that name an unexpected value and what was expected. Values are
 * described by kind, and scalars are quoted in backticks or written as strings. Example:
 * invalid_length(3, struct_length_expectation("Point", 2)) gives "invalid length 3, expected
 * struct Point with 2 elements".
 */
#include "json/errors.h"

#include "json/writer.h"

namespace zyq::json {

std::string describe_number(const Number& number) {
  std::string out;
  switch (number.type) {
    case Number::Type::unsigned_int:
      out = "integer `";
      write_uint(out, number.u);
      break;
    case Number::Type::signed_int:
      out = "integer `";
      write_int(out, number.i);
      break;
    case Number::Type::floating:
      out = "floating point `";
      write_double(out, number.f);
      break;
  }
  out += '`';
  return out;
}

std::string describe_string(std::string_view text) {
  std::string out = "string ";
  write_string(out, text);
  return out;
}

// Scalars are described by kind and value. Arrays become "sequence" and objects "map". Every other
// kind, null included, is described as "null".
std::string describe_value(const JsonValue& value) {
  using T = JsonValue::value_t;
  switch (value.type()) {
    case T::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_unsigned: {
      Number n;
      n.u = value.get<std::uint64_t>();
      return describe_number(n);
    }
    case T::number_integer: {
      Number n;
      // The type tag must match the member filled in, or describe_number would read the wrong
      // member.
      n.type = Number::Type::signed_int;
      n.i = value.get<std::int64_t>();
      return describe_number(n);
    }
    case T::number_float: {
      Number n;
      n.type = Number::Type::floating;
      n.f = value.get<double>();
      return describe_number(n);
    }
    case T::string: return describe_string(value.get_ref<const std::string&>());
    case T::array: return "sequence";
    case T::object: return "map";
    default: return "null";
  }
}

namespace {

// Joins the prefix, the described value and ", expected " with the expectation; invalid_type and
// invalid_value differ only in the prefix.
std::string unexpected_message(std::string_view form, std::string_view unexpected,
                               std::string_view expected) {
  std::string out(form);
  out += unexpected;
  out += ", expected ";
  out += expected;
  return out;
}

}  // namespace

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
  return unexpected_message("invalid type: ", unexpected, expected);
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
  return unexpected_message("invalid value: ", unexpected, expected);
}

std::string invalid_length(std::size_t count, std::string_view expected) {
  std::string out = "invalid length " + std::to_string(count) + ", expected ";
  out += expected;
  return out;
}

// The key is placed between backticks exactly as given, with no escaping.
std::string missing_field(std::string_view key) {
  std::string out = "missing field `";
  out += key;
  out += '`';
  return out;
}

std::string duplicate_field(std::string_view key) {
  std::string out = "duplicate field `";
  out += key;
  out += '`';
  return out;
}

std::string struct_expectation(std::string_view record_name) {
  std::string out = "struct ";
  out += record_name;
  return out;
}

std::string struct_length_expectation(std::string_view record_name, std::size_t fields) {
  std::string out = struct_expectation(record_name);
  // The noun is singular only when there is exactly one field: "with 1 element" but "with 0
  // elements".
  out += " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
  return out;
}

}  // namespace zyq::json
