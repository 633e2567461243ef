/*
 * A pull reader over JSON text: callers peek at the kind of the next value, then read a scalar,
 * skip it, take it as a JsonValue, or step into an array or object with the begin/next calls. Each
 * begin call spends one unit of a nesting budget through enter, and a closing bracket calls leave.
 * A first flag, reached through first_flag, tells the next call whether a comma is due. Errors
 * carry the line and column of the current position. Field paths are built from the innermost
 * segment outwards by note_path and attached to an error by with_path.
 */
#include "json/text_reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/utf8.h"
#include "json/decimal.h"
#include "json/errors.h"

namespace zyq::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for any non-hex character, which callers test for; for example 'B' gives 11.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes a code point as one to four UTF-8 bytes chosen by its range; for example 0xE9 gives 0xC3
// 0xA9. Surrogates are rejected before this is called.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    // Reached only from a combined surrogate pair, whose largest value is 0x10FFFF, so four bytes
    // always suffice.
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

// Segments arrive innermost first. An index segment already at the front attaches without a dot:
// "[2]" then "items" gives "items[2]", then "order" gives "order.items[2]".
void prepend_path(std::string& path, std::string_view segment) {
  if (path.empty()) {
    path.assign(segment);
  } else if (path.front() == '[') {
    path.insert(0, segment);
  } else {
    path.insert(0, ".");
    path.insert(0, segment);
  }
}

// An empty path leaves the error as it is. Otherwise the outer message names the path, and the
// original message is kept as its context.
Error with_path(Error error, const std::string& path) {
  if (path.empty()) return error;
  return Error("in field `" + path + "`").context(error.message());
}

// The budget is clamped to the range 0 to kNestingBudget, so a caller can lower the limit but
// never raise it. take_sub_reader passes the remaining budget here.
TextReader::TextReader(std::string_view text, int nesting_budget)
    : text_(text),
      initial_budget_(std::clamp(nesting_budget, 0, kNestingBudget)),
      budget_(initial_budget_) {}

// Only space, tab, line feed and carriage return count as whitespace.
void TextReader::skip_ws() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

Error TextReader::fail(std::string message) const {
  const std::size_t at = std::min(pos_, text_.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  // The column counts the character the reader stands on as read, as a reader that
  // consumed it to find the fault would.
  const std::size_t column = at - line_start + (at < text_.size() ? 1 : 0);
  message += " at line " + std::to_string(line) + " column " + std::to_string(column);
  return Error(std::move(message));
}

void TextReader::note_path(std::string_view segment) { prepend_path(path_, segment); }

// Classifies by the first non-whitespace character without consuming it. A word such as "nul" is
// reported as null here and only fails when read.
Result<Kind> TextReader::peek_kind() {
  skip_ws();
  if (pos_ >= text_.size()) return fail("EOF while parsing a value");
  switch (text_[pos_]) {
    case 'n':
      return Kind::null;
    case 't':
    case 'f':
      return Kind::boolean;
    case '"':
      return Kind::string;
    case '[':
      return Kind::array;
    case '{':
      return Kind::object;
    default:
      if (text_[pos_] == '-' || is_digit(text_[pos_])) return Kind::number;
      return fail("expected value");
  }
}

// Each matched letter advances pos_, so on a mismatch the reader stands on the wrong character and
// the reported column points at it.
Status TextReader::expect_word(std::string_view word) {
  // The first letter has been seen by peek_kind.
  ++pos_;
  for (std::size_t k = 1; k < word.size(); ++k, ++pos_) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    if (text_[pos_] != word[k]) return fail("expected ident");
  }
  return ok_status();
}

Status TextReader::read_null() {
  ZYQ_TRY(Kind kind, peek_kind());
  if (kind != Kind::null) return fail("expected ident");
  return expect_word("null");
}

Result<bool> TextReader::read_bool() {
  ZYQ_TRY(Kind kind, peek_kind());
  if (kind != Kind::boolean) return fail("expected ident");
  // The word to check is chosen by the first letter; expect_word then checks the whole word.
  const bool value = text_[pos_] == 't';
  ZYQ_TRY_STATUS(expect_word(value ? "true" : "false"));
  return value;
}

// Accepts an optional minus, then either a lone 0 or a run of digits, then an optional fraction
// and an optional exponent, each of which needs at least one digit.
Result<Number> TextReader::read_number() {
  ZYQ_TRY(Kind kind, peek_kind());
  if (kind != Kind::number) return fail("invalid number");
  const std::size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ >= text_.size()) return fail("EOF while parsing a value");
  // A leading zero stands alone: "012" reads 0 and leaves "12" for the caller, where finish, for
  // example, reports trailing characters.
  if (text_[pos_] == '0') {
    ++pos_;
  } else if (is_digit(text_[pos_])) {
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  } else {
    return fail("invalid number");
  }
  // Marks the end of the integer digits, which the integer path converts without the fraction or
  // exponent.
  const std::size_t int_end = pos_;
  bool floating = false;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    floating = true;
    ++pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) return fail("invalid number");
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    floating = true;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) return fail("invalid number");
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  Number number;
  if (!floating) {
    // Converts the digits without the minus sign. from_chars reports out of range above 2^64 - 1,
    // and such a value falls through to the floating path.
    const char* digits = text_.data() + start + (negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    auto res = std::from_chars(digits, text_.data() + int_end, magnitude);
    if (res.ec == std::errc()) {
      if (!negative) {
        number.type = Number::Type::unsigned_int;
        number.u = magnitude;
        return number;
      }
      // A magnitude of up to 2^63 fits a negative int64. The subtraction wraps in unsigned
      // arithmetic, so "-5" gives 2^64 - 5, which casts to -5, and 2^63 gives the int64 minimum. A
      // magnitude of 0 ("-0") goes to the floating path and keeps its sign.
      if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
        number.type = Number::Type::signed_int;
        number.i = static_cast<std::int64_t>(0 - magnitude);
        return number;
      }
    }
    // -0 and integers beyond the 64-bit ranges are doubles.
  }
  number.type = Number::Type::floating;
  // The floating conversion covers the whole literal, minus sign and exponent included.
  auto res = std::from_chars(text_.data() + start, text_.data() + pos_, number.f);
  if (res.ec == std::errc::result_out_of_range) {
    // Too small rounds to zero; too large is an error.
    const std::size_t from = start + (negative ? 1 : 0);
    const std::string_view digits = text_.substr(from, pos_ - from);
    if (decimal_magnitude(digits) > 0) return fail("number out of range");
    // The zero keeps the sign of the text: "-1e-400" gives -0.0.
    number.f = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc()) {
    return fail("invalid number");
  }
  return number;
}

// With a null out the string is only checked and skipped, as skip_value needs. Unescaped bytes are
// not copied one by one: run marks the start of the pending stretch, and the whole stretch is
// appended at once before an escape or at the closing quote.
Status TextReader::parse_string(std::string* out) {
  // pos_ stands on the opening quotation mark.
  ++pos_;
  const char* data = text_.data();
  const std::size_t size = text_.size();
  std::size_t run = pos_;
  while (true) {
    // Fast path over plain ASCII.
    while (pos_ < size) {
      const unsigned char c = static_cast<unsigned char>(data[pos_]);
      // Stops at each byte that needs a decision: a quote, a backslash, a control character or a
      // non-ASCII byte.
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    if (pos_ >= size) return fail("EOF while parsing a string");
    const unsigned char c = static_cast<unsigned char>(data[pos_]);
    if (c == '"') {
      if (out) out->append(data + run, pos_ - run);
      ++pos_;
      return ok_status();
    }
    // A valid multi-byte sequence stays in the pending stretch and is copied unchanged later.
    if (c >= 0x80) {
      const Utf8Sequence seq = utf8_sequence_at(std::string_view(data, size), pos_);
      if (!seq.valid) return fail("invalid unicode code point");
      pos_ += seq.length;
      continue;
    }
    if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
    // A backslash escape.
    if (out) out->append(data + run, pos_ - run);
    ++pos_;
    if (pos_ >= size) return fail("EOF while parsing a string");
    const char e = data[pos_++];
    char simple = 0;
    switch (e) {
      case '"':
        simple = '"';
        break;
      case '\\':
        simple = '\\';
        break;
      case '/':
        simple = '/';
        break;
      case 'b':
        simple = '\b';
        break;
      case 'f':
        simple = '\f';
        break;
      case 'n':
        simple = '\n';
        break;
      case 'r':
        simple = '\r';
        break;
      case 't':
        simple = '\t';
        break;
      case 'u':
        break;
      default:
        return fail("invalid escape");
    }
    if (simple) {
      if (out) out->push_back(simple);
    } else {
      // Needs four hex digits and advances pos_ only when all four are valid.
      auto read_hex4 = [&](std::uint32_t& v) -> bool {
        if (size - pos_ < 4) return false;
        v = 0;
        for (int k = 0; k < 4; ++k) {
          const int h = hex_value(data[pos_ + static_cast<std::size_t>(k)]);
          if (h < 0) return false;
          v = (v << 4) | static_cast<std::uint32_t>(h);
        }
        pos_ += 4;
        return true;
      };
      std::uint32_t cp = 0;
      if (!read_hex4(cp)) return fail("invalid escape");
      if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        std::uint32_t low = 0;
        if (size - pos_ < 2 || data[pos_] != '\\' || data[pos_ + 1] != 'u') {
          return fail("unexpected end of hex escape");
        }
        pos_ += 2;
        if (!read_hex4(low)) return fail("invalid escape");
        if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
      if (out) append_utf8(*out, cp);
    }
    // A new pending stretch starts right after the escape.
    run = pos_;
  }
}

Status TextReader::read_string(std::string& out) {
  ZYQ_TRY(Kind kind, peek_kind());
  if (kind != Kind::string) return fail("expected value");
  // Clearing first makes the read replace the caller's string instead of adding to it.
  out.clear();
  return parse_string(&out);
}

Status TextReader::enter() {
  // The budget is decremented before the test, so a budget of 128 allows 127 nested levels and the
  // 128th fails. A budget of 0 or 1 rejects any array or object.
  if (--budget_ <= 0) return fail("recursion limit exceeded");
  first_flag() = true;
  return ok_status();
}

Status TextReader::begin_object() {
  ZYQ_TRY(Kind kind, peek_kind());
  if (kind != Kind::object) return fail("expected value");
  ZYQ_TRY_STATUS(enter());
  // The bracket is consumed only after the budget check has passed.
  ++pos_;
  return ok_status();
}

// Returns false after consuming '}' and leaving the level. After the first key a comma is
// required. The key either views the text in place or, when it holds escapes or non-ASCII bytes,
// is decoded into key_scratch_, where the next decoded key overwrites it. A caller that keeps a
// key past the next read must copy it.
Result<bool> TextReader::next_key(std::string_view& key) {
  skip_ws();
  if (pos_ >= text_.size()) return fail("EOF while parsing an object");
  bool& first = first_flag();
  char c = text_[pos_];
  if (c == '}') {
    ++pos_;
    leave();
    return false;
  }
  if (!first) {
    if (c != ',') return fail("expected `,` or `}`");
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    c = text_[pos_];
    // For example {"a":1,} fails here as a trailing comma.
    if (c == '}') return fail("trailing comma");
  }
  first = false;
  if (c != '"') return fail("key must be a string");
  // Keys without escapes are viewed in place.
  const std::size_t start = pos_ + 1;
  std::size_t end = start;
  while (end < text_.size()) {
    const unsigned char k = static_cast<unsigned char>(text_[end]);
    // Uses the same stop set as the fast path in parse_string; only a key that reaches its closing
    // quote this way is viewed in place.
    if (k == '"' || k == '\\' || k < 0x20 || k >= 0x80) break;
    ++end;
  }
  if (end < text_.size() && text_[end] == '"') {
    key = text_.substr(start, end - start);
    pos_ = end + 1;
  } else {
    key_scratch_.clear();
    // parse_string starts from pos_, which still stands on the opening quote.
    ZYQ_TRY_STATUS(parse_string(&key_scratch_));
    key = key_scratch_;
  }
  skip_ws();
  if (pos_ >= text_.size()) return fail("EOF while parsing an object");
  // Only the colon is consumed; the value is left for the caller.
  if (text_[pos_] != ':') return fail("expected `:`");
  ++pos_;
  return true;
}

Status TextReader::begin_array() {
  ZYQ_TRY(Kind kind, peek_kind());
  if (kind != Kind::array) return fail("expected value");
  ZYQ_TRY_STATUS(enter());
  ++pos_;
  return ok_status();
}

// Returns false after consuming ']' and leaving the level. When a comma is followed by the end of
// the text, this returns true and the element read then fails with EOF.
Result<bool> TextReader::next_element() {
  skip_ws();
  if (pos_ >= text_.size()) return fail("EOF while parsing a list");
  bool& first = first_flag();
  const char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    leave();
    return false;
  }
  if (!first) {
    if (c != ',') return fail("expected `,` or `]`");
    ++pos_;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == ']') return fail("trailing comma");
  }
  first = false;
  return true;
}

// Closes an array whose expected elements have all been read. Anything other than ']' fails: ", ]"
// as a trailing comma, and a further element as trailing characters.
Status TextReader::end_array() {
  skip_ws();
  if (pos_ >= text_.size()) return fail("EOF while parsing a list");
  const char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    leave();
    return ok_status();
  }
  if (c == ',') {
    ++pos_;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == ']') return fail("trailing comma");
  }
  return fail("trailing characters");
}

// Recurses once per nesting level, and enter's budget bounds the depth of that recursion.
Status TextReader::skip_value() {
  ZYQ_TRY(Kind kind, peek_kind());
  switch (kind) {
    case Kind::null:
      return read_null();
    case Kind::boolean: {
      ZYQ_TRY_STATUS(read_bool());
      return ok_status();
    }
    case Kind::number: {
      ZYQ_TRY_STATUS(read_number());
      return ok_status();
    }
    case Kind::string:
      // A null target lets parse_string check the string without building it.
      return parse_string(nullptr);
    case Kind::array: {
      ZYQ_TRY_STATUS(begin_array());
      while (true) {
        ZYQ_TRY(bool more, next_element());
        if (!more) return ok_status();
        ZYQ_TRY_STATUS(skip_value());
      }
    }
    case Kind::object: {
      ZYQ_TRY_STATUS(begin_object());
      std::string_view key;
      while (true) {
        ZYQ_TRY(bool more, next_key(key));
        if (!more) return ok_status();
        ZYQ_TRY_STATUS(skip_value());
      }
    }
  }
  return ok_status();
}

// Builds a free-form value. In an object a repeated key keeps its last value through
// insert_or_assign.
Result<JsonValue> TextReader::take_value() {
  ZYQ_TRY(Kind kind, peek_kind());
  switch (kind) {
    case Kind::null: {
      ZYQ_TRY_STATUS(read_null());
      return JsonValue(nullptr);
    }
    case Kind::boolean: {
      ZYQ_TRY(bool b, read_bool());
      return JsonValue(b);
    }
    case Kind::number: {
      ZYQ_TRY(Number n, read_number());
      switch (n.type) {
        case Number::Type::unsigned_int:
          return JsonValue(n.u);
        case Number::Type::signed_int:
          return JsonValue(n.i);
        case Number::Type::floating:
          return JsonValue(n.f);
      }
      return JsonValue(n.f);
    }
    case Kind::string: {
      // The string is decoded straight into the value's own string storage.
      JsonValue v = JsonValue::string_t();
      ZYQ_TRY_STATUS(parse_string(&v.get_ref<std::string&>()));
      return v;
    }
    case Kind::array: {
      ZYQ_TRY_STATUS(begin_array());
      JsonValue v = JsonValue::array();
      while (true) {
        ZYQ_TRY(bool more, next_element());
        if (!more) return v;
        ZYQ_TRY(JsonValue element, take_value());
        v.get_ref<JsonValue::array_t&>().push_back(std::move(element));
      }
    }
    case Kind::object: {
      ZYQ_TRY_STATUS(begin_object());
      JsonValue v = JsonValue::object();
      auto& entries = v.get_ref<JsonValue::object_t&>();
      std::string_view key;
      while (true) {
        ZYQ_TRY(bool more, next_key(key));
        if (!more) return v;
        // The key is copied before the value is read, because a nested object's key can overwrite
        // key_scratch_, which the view may point into.
        std::string owned(key);
        ZYQ_TRY(JsonValue element, take_value());
        entries.insert_or_assign(std::move(owned), std::move(element));
      }
    }
  }
  return JsonValue();
}

// Skips one value and returns a reader over its text alone, so the new reader's line and column
// count from the start of that value. It inherits the remaining budget, so the nesting limit
// carries over.
Result<TextReader> TextReader::take_sub_reader() {
  skip_ws();
  const std::size_t start = pos_;
  ZYQ_TRY_STATUS(skip_value());
  return TextReader(text_.substr(start, pos_ - start), budget_);
}

// A scalar is consumed so that it can be described, which leaves the reported position just after
// it. An array or object is not consumed, so the position stays on its bracket. An error met while
// reading the value is returned in place of the type error.
Error TextReader::invalid_type(std::string_view expected) {
  auto kind = peek_kind();
  if (!kind.ok()) return std::move(kind).error();
  std::string unexpected;
  switch (*kind) {
    case Kind::null: {
      auto st = read_null();
      if (!st.ok()) return std::move(st).error();
      unexpected = "null";
      break;
    }
    case Kind::boolean: {
      auto b = read_bool();
      if (!b.ok()) return std::move(b).error();
      unexpected = *b ? "boolean `true`" : "boolean `false`";
      break;
    }
    case Kind::number: {
      auto n = read_number();
      if (!n.ok()) return std::move(n).error();
      unexpected = describe_number(*n);
      break;
    }
    case Kind::string: {
      std::string text;
      auto st = parse_string(&text);
      if (!st.ok()) return std::move(st).error();
      unexpected = describe_string(text);
      break;
    }
    case Kind::array:
      unexpected = "sequence";
      break;
    case Kind::object:
      unexpected = "map";
      break;
  }
  return fail(json::invalid_type(unexpected, expected));
}

Status TextReader::finish() {
  skip_ws();
  // Anything but whitespace after the value fails.
  if (pos_ < text_.size()) return fail("trailing characters");
  return ok_status();
}

}  // namespace zyq::json
