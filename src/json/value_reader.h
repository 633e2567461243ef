#pragma once
// The same pull interface as TextReader, over an already parsed value. Records read from a
// value see each object key once, in ascending byte order; their errors name no place.
// Texts and arrays are moved out of the value as they are read.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/value.h"

namespace zyq::json {

class ValueReader {
public:
  // Reads `value` in place; the value must outlive the reader.
  explicit ValueReader(JsonValue& value);
  // Owns the value it reads.
  explicit ValueReader(JsonValue&& value);
  ValueReader(ValueReader&& other) noexcept;
  ValueReader(const ValueReader&) = delete;
  ValueReader& operator=(const ValueReader&) = delete;

  Result<Kind> peek_kind();
  Status read_null();
  Result<bool> read_bool();
  Result<Number> read_number();
  Status read_string(std::string& out);

  Status begin_object();
  Result<bool> next_key(std::string_view& key);
  Status begin_array();
  Result<bool> next_element();
  // Elements left over are "invalid length <array length>, expected fewer elements in array".
  Status end_array();

  // The length of the array the reader stands on, so lists are sized before they are read.
  std::size_t array_size_hint() const { return current_->is_array() ? current_->size() : 0; }

  Status skip_value();
  Result<JsonValue> take_value();
  Result<ValueReader> take_sub_reader();

  Error invalid_type(std::string_view expected);
  Error fail(std::string message) const { return Error(std::move(message)); }
  Status finish() { return ok_status(); }

  void note_path(std::string_view segment);
  const std::string& path() const { return path_; }

private:
  struct Frame {
    JsonValue* container;
    JsonValue::object_t::iterator it;  // objects
    std::size_t index;                 // arrays
  };

  JsonValue owned_;
  JsonValue* current_;
  std::vector<Frame> frames_;
  std::string path_;
};

}  // namespace zyq::json
