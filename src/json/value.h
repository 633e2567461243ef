#pragma once
// The free-form JSON value and the small vocabulary shared by the readers.

#include <nlohmann/json.hpp>

#include <cstdint>

namespace zyq::json {

// Objects keep each key once (the last of repeated keys wins) and iterate in ascending
// byte order of the key; a number written without fraction or exponent stays an integer
// (unsigned when not negative), every other number is a double.
using JsonValue = nlohmann::json;

// Two levels more than a body may use: entering a level that leaves the budget at zero fails,
// so a body may nest 127 levels.
inline constexpr int kNestingBudget = 128;

enum class Kind { null, boolean, number, string, array, object };

struct Number {
  enum class Type { unsigned_int, signed_int, floating };
  Type type = Type::unsigned_int;
  std::uint64_t u = 0;  // unsigned_int
  std::int64_t i = 0;   // signed_int (always negative)
  double f = 0;         // floating

  double as_double() const {
    switch (type) {
      case Type::unsigned_int: return static_cast<double>(u);
      case Type::signed_int: return static_cast<double>(i);
      case Type::floating: return f;
    }
    return f;
  }
};

}  // namespace zyq::json
