#pragma once
// The generator interface shared by the three steps: a stateless object that names
// itself and turns its step's input record into its output record.

#include <string_view>

#include "base/result.h"

namespace zyq {

template <class Input, class Output>
class ExpressionStrategy {
public:
  using InputType = Input;
  using OutputType = Output;

  virtual ~ExpressionStrategy() = default;
  virtual std::string_view id() const = 0;
  virtual Result<Output> generate(const Input& input) const = 0;
};

}  // namespace zyq
