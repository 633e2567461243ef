/*
 * Walks an already parsed JSON value with a cursor (current_) and a stack of frames, one per open
 * object or array. begin_* pushes a frame for the container under the cursor. next_key and
 * next_element move the cursor onto the next member; once the container is used up they put the
 * cursor back on the container and pop its frame. Scalar reads look only at the cursor and do not
 * advance it. Strings, taken values and sub-readers are moved out of the tree, so each can be
 * taken only once.
 */
#include "json/value_reader.h"

#include "json/errors.h"
#include "json/text_reader.h"

namespace zyq::json {

ValueReader::ValueReader(JsonValue& value) : current_(&value) {}

ValueReader::ValueReader(JsonValue&& value) : owned_(std::move(value)), current_(&owned_) {}

// When the source reader reads its own value, the cursor is pointed at this reader's owned_;
// otherwise it keeps pointing into the outside value.
ValueReader::ValueReader(ValueReader&& other) noexcept
    : owned_(std::move(other.owned_)),
      current_(other.current_ == &other.owned_ ? &owned_ : other.current_),
      frames_(std::move(other.frames_)),
      path_(std::move(other.path_)) {}

void ValueReader::note_path(std::string_view segment) { prepend_path(path_, segment); }

Result<Kind> ValueReader::peek_kind() {
  using T = JsonValue::value_t;
  switch (current_->type()) {
    case T::boolean: return Kind::boolean;
    case T::number_unsigned:
    case T::number_integer:
    case T::number_float: return Kind::number;
    case T::string: return Kind::string;
    case T::array: return Kind::array;
    case T::object: return Kind::object;
    default: return Kind::null;
  }
}

Status ValueReader::read_null() { return ok_status(); }

Result<bool> ValueReader::read_bool() { return current_->get<bool>(); }

// A non-negative integer stored as signed is reported as unsigned_int, so signed_int only ever
// holds negatives: -3 gives signed_int with i = -3, and 7 gives unsigned_int with u = 7. Any other
// type goes to the floating branch.
Result<Number> ValueReader::read_number() {
  using T = JsonValue::value_t;
  Number n;
  switch (current_->type()) {
    case T::number_unsigned:
      n.u = current_->get<std::uint64_t>();
      break;
    case T::number_integer: {
      const std::int64_t v = current_->get<std::int64_t>();
      if (v >= 0) {
        n.u = static_cast<std::uint64_t>(v);
      } else {
        n.type = Number::Type::signed_int;
        n.i = v;
      }
      break;
    }
    default:
      n.type = Number::Type::floating;
      n.f = current_->get<double>();
  }
  return n;
}

Status ValueReader::read_string(std::string& out) {
  // The text is moved out, leaving the stored string moved-from, so a second read of the same
  // value does not see it.
  out = std::move(current_->get_ref<std::string&>());
  return ok_status();
}

Status ValueReader::begin_object() {
  // The frame starts at the first entry of the object's map, so keys come in the map's iteration
  // order.
  auto& entries = current_->get_ref<JsonValue::object_t&>();
  frames_.push_back(Frame{current_, entries.begin(), 0});
  return ok_status();
}

Result<bool> ValueReader::next_key(std::string_view& key) {
  Frame& frame = frames_.back();
  auto& entries = frame.container->get_ref<JsonValue::object_t&>();
  // At the end the cursor returns to the container, so a later call acts on the object as a whole.
  if (frame.it == entries.end()) {
    current_ = frame.container;
    frames_.pop_back();
    return false;
  }
  // The key view refers to the map's own key, which lives as long as the entry. The iterator
  // advances only after the cursor is on the value.
  key = frame.it->first;
  current_ = &frame.it->second;
  ++frame.it;
  return true;
}

Status ValueReader::begin_array() {
  // Arrays use only the index field; the iterator stays value-initialized.
  frames_.push_back(Frame{current_, {}, 0});
  return ok_status();
}

Result<bool> ValueReader::next_element() {
  Frame& frame = frames_.back();
  auto& elements = frame.container->get_ref<JsonValue::array_t&>();
  if (frame.index >= elements.size()) {
    current_ = frame.container;
    frames_.pop_back();
    return false;
  }
  current_ = &elements[frame.index++];
  return true;
}

Status ValueReader::end_array() {
  Frame& frame = frames_.back();
  const std::size_t length = frame.container->size();
  // Closing early fails: standing at index 2 of a 3-element array gives the invalid-length error,
  // and the frame and cursor are left unchanged.
  if (frame.index < length) return fail(invalid_length(length, kFewerElements));
  current_ = frame.container;
  frames_.pop_back();
  return ok_status();
}

// There is nothing to skip, because the cursor moves only through next_key and next_element.
Status ValueReader::skip_value() { return ok_status(); }

Result<JsonValue> ValueReader::take_value() { return std::move(*current_); }

// The sub-reader owns the moved-out value, so it stays usable after this reader is gone.
Result<ValueReader> ValueReader::take_sub_reader() { return ValueReader(std::move(*current_)); }

Error ValueReader::invalid_type(std::string_view expected) {
  return fail(json::invalid_type(describe_value(*current_), expected));
}

}  // namespace zyq::json
