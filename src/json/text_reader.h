#pragma once
// A strict pull reader over JSON text. Typed record readers walk it token by token, so a
// record is built straight from the text: it sees repeated keys, integer versus float
// literals and the nesting depth, which a parsed value no longer shows.
//
// Every error carries the line and column at which the reader stood. After an error the
// reader's position is of no further use.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/value.h"

namespace zyq::json {

class TextReader {
public:
  explicit TextReader(std::string_view text, int nesting_budget = kNestingBudget);

  // Skips whitespace and names the kind of the next value without consuming it.
  // End of text is "EOF while parsing a value"; a character that starts no value is
  // "expected value".
  Result<Kind> peek_kind();

  Status read_null();
  Result<bool> read_bool();
  Result<Number> read_number();
  Status read_string(std::string& out);

  // Containers. begin_* consumes the opening bracket and takes one nesting level;
  // next_key/next_element read the separator and report false (having consumed the
  // closing bracket and given the level back) when the container ends. next_key also
  // reads the colon; the key view is valid until the next call on the reader.
  Status begin_object();
  Result<bool> next_key(std::string_view& key);
  Status begin_array();
  Result<bool> next_element();
  // The array must close here: a further element is "trailing characters".
  Status end_array();

  // Text does not tell an array's length before it is read.
  std::size_t array_size_hint() const { return 0; }

  // Skips one well-formed value without building it.
  Status skip_value();
  // Builds one value as a free-form value.
  Result<JsonValue> take_value();
  // Consumes one value and gives a reader over exactly its text, with the remaining budget.
  Result<TextReader> take_sub_reader();

  // Consumes the next value (scalars) and fails with "invalid type: <it>, expected <what>".
  Error invalid_type(std::string_view expected);
  // An error at the current position: "<message> at line L column C".
  Error fail(std::string message) const;

  // Only whitespace may follow: otherwise "trailing characters".
  Status finish();

  std::size_t position() const { return pos_; }
  std::string_view text() const { return text_; }

  // The field path of the failure, built while the readers unwind ("is.checks[0].limit").
  void note_path(std::string_view segment);
  const std::string& path() const { return path_; }

private:
  void skip_ws();
  Status parse_string(std::string* out);
  Status expect_word(std::string_view word);
  Status enter();
  void leave() { ++budget_; }
  bool& first_flag() { return first_[static_cast<std::size_t>(initial_budget_ - budget_)]; }

  std::string_view text_;
  std::size_t pos_ = 0;
  int initial_budget_;
  int budget_;
  std::array<bool, kNestingBudget + 2> first_{};
  std::string key_scratch_;
  std::string path_;
};

// Prepends one field name or "[index]" to a dotted field path.
void prepend_path(std::string& path, std::string_view segment);

// The reader's error with the field path beneath it, when there is one.
Error with_path(Error error, const std::string& path);

}  // namespace zyq::json
