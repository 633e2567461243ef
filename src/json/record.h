#pragma once
// The one typed record layer: a record is a plain struct plus a declaration of its fields;
// reading (from text or from a parsed value) and compact writing come from here.
//
//   struct TokenDto { double expiry = 0; };
//   template <> struct zyq::json::RecordSpec<TokenDto> {
//     static constexpr std::string_view name = "TokenDto";
//     static constexpr auto fields = std::make_tuple(required_field("expiry", &TokenDto::expiry));
//   };
//   auto token = zyq::json::read_json_text<TokenDto>(body);
//
// Reading rules, for every record:
//  - an object: keys matched exactly; undeclared keys skipped with their whole value; a
//    declared key given twice is "duplicate field `k`"; after the object the required fields
//    are checked in declaration order ("missing field `k`"); others keep their default
//    (std::optional: absent; a list: empty);
//  - an array of the fields in declaration order: too few elements is "invalid length n,
//    expected struct X with K elements" unless every missing field is `defaulted`; a further
//    element is "trailing characters" in text, "invalid length n, expected fewer elements in
//    array" in a parsed value;
//  - anything else is "invalid type: <it>, expected struct X".
// Field kinds follow the member type: std::string, bool, double (any number), integers
// (integer literals in range only), std::optional<T> (null gives absent), std::vector<T>,
// std::map<std::string, T> (last repeated key wins), JsonValue (free form), nested records.
// A field may name its own codec for kinds of its own (required_field<MyCodec>(...)).
// A record read starts from T{} (so default member initializers are the defaults of fields
// not given), or from `RecordSpec<T>::initial()` when the declaration has one.
//
// Writing: compact, fields in declaration order, every key written, absent values as null,
// doubles in the shortest round-trip form (non-finite as null).

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/errors.h"
#include "json/text_reader.h"
#include "json/value.h"
#include "json/value_reader.h"
#include "json/writer.h"

namespace zyq::json {

// How one kind of value is read and written. A codec has
//   template <class Src> static Status read(Src&, T&);   // Src: TextReader or ValueReader
//   static void write(std::string&, const T&);
template <class T>
struct Codec;

// Specialised once per record: `name` (as errors name it) and `fields`.
template <class R>
struct RecordSpec;

template <class R>
concept Record = requires {
  RecordSpec<R>::name;
  RecordSpec<R>::fields;
};

enum class Presence {
  required,   // a missing key or array element fails
  optional,   // a missing key keeps the default; the array form still needs the element
  defaulted,  // a missing key or missing trailing array element keeps the default
};

template <class C, class M, class Cdc>
struct Field {
  using record_type = C;
  using member_type = M;
  using codec = Cdc;

  std::string_view key;
  M C::*member;
  Presence presence;
  std::string_view out_key{};

  // The key under which the writer emits the field, when it differs from the one read.
  constexpr Field written_as(std::string_view k) const {
    Field f = *this;
    f.out_key = k;
    return f;
  }
  constexpr std::string_view write_key() const { return out_key.empty() ? key : out_key; }
};

namespace detail {
template <class Cdc, class M>
using codec_or_default = std::conditional_t<std::is_void_v<Cdc>, Codec<M>, Cdc>;
}  // namespace detail

template <class Cdc = void, class C, class M>
constexpr auto required_field(std::string_view key, M C::*member) {
  return Field<C, M, detail::codec_or_default<Cdc, M>>{key, member, Presence::required};
}
template <class Cdc = void, class C, class M>
constexpr auto optional_field(std::string_view key, M C::*member) {
  return Field<C, M, detail::codec_or_default<Cdc, M>>{key, member, Presence::optional};
}
template <class Cdc = void, class C, class M>
constexpr auto defaulted_field(std::string_view key, M C::*member) {
  return Field<C, M, detail::codec_or_default<Cdc, M>>{key, member, Presence::defaulted};
}

// The value a read starts from: what fields that are not given keep.
template <class T>
T initial_value() {
  if constexpr (Record<T>) {
    if constexpr (requires { RecordSpec<T>::initial(); }) return RecordSpec<T>::initial();
    else return T{};
  } else {
    return T{};
  }
}

// ---- scalar codecs ---------------------------------------------------------------------

template <>
struct Codec<std::string> {
  template <class Src>
  static Status read(Src& src, std::string& out) {
    ZYQ_TRY(Kind kind, src.peek_kind());
    if (kind != Kind::string) return src.invalid_type("a string");
    return src.read_string(out);
  }
  static void write(std::string& out, const std::string& value) { write_string(out, value); }
};

template <>
struct Codec<bool> {
  template <class Src>
  static Status read(Src& src, bool& out) {
    ZYQ_TRY(Kind kind, src.peek_kind());
    if (kind != Kind::boolean) return src.invalid_type("a boolean");
    ZYQ_TRY(out, src.read_bool());
    return ok_status();
  }
  static void write(std::string& out, bool value) { write_bool(out, value); }
};

template <>
struct Codec<double> {
  template <class Src>
  static Status read(Src& src, double& out) {
    ZYQ_TRY(Kind kind, src.peek_kind());
    if (kind != Kind::number) return src.invalid_type("f64");
    ZYQ_TRY(Number n, src.read_number());
    out = n.as_double();
    return ok_status();
  }
  static void write(std::string& out, double value) { write_double(out, value); }
};

template <class I>
constexpr std::string_view integer_expectation() {
  if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  else return "an integer";
}

// Only integer literals in the type's range: 1.0, 1e0 and -0 are floats.
template <std::integral I>
struct Codec<I> {
  template <class Src>
  static Status read(Src& src, I& out) {
    constexpr std::string_view expected = integer_expectation<I>();
    ZYQ_TRY(Kind kind, src.peek_kind());
    if (kind != Kind::number) return src.invalid_type(expected);
    ZYQ_TRY(Number n, src.read_number());
    switch (n.type) {
      case Number::Type::floating:
        return src.fail(invalid_type(describe_number(n), expected));
      case Number::Type::unsigned_int:
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) break;
        out = static_cast<I>(n.u);
        return ok_status();
      case Number::Type::signed_int:
        if constexpr (std::is_signed_v<I>) {
          if (n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min())) break;
          out = static_cast<I>(n.i);
          return ok_status();
        }
        break;
    }
    return src.fail(invalid_value(describe_number(n), expected));
  }
  static void write(std::string& out, I value) {
    if constexpr (std::is_signed_v<I>) {
      write_int(out, value);
    } else {
      write_uint(out, value);
    }
  }
};

// A free-form value, kept as read (null included).
template <>
struct Codec<JsonValue> {
  template <class Src>
  static Status read(Src& src, JsonValue& out) {
    ZYQ_TRY(out, src.take_value());
    return ok_status();
  }
  static void write(std::string& out, const JsonValue& value) { write_value(out, value); }
};

// ---- composite codecs ------------------------------------------------------------------

// null gives absent; anything else is read by the inner codec.
template <class T, class Inner = Codec<T>>
struct OptionalCodec {
  template <class Src>
  static Status read(Src& src, std::optional<T>& out) {
    ZYQ_TRY(Kind kind, src.peek_kind());
    if (kind == Kind::null) {
      out.reset();
      return src.read_null();
    }
    T value = initial_value<T>();
    ZYQ_TRY_STATUS(Inner::read(src, value));
    out = std::move(value);
    return ok_status();
  }
  static void write(std::string& out, const std::optional<T>& value) {
    if (value) {
      Inner::write(out, *value);
    } else {
      write_null(out);
    }
  }
};
template <class T>
struct Codec<std::optional<T>> : OptionalCodec<T> {};

// A JSON array; the first failing element fails the list.
template <class T, class Inner = Codec<T>>
struct ListCodec {
  template <class Src>
  static Status read(Src& src, std::vector<T>& out) {
    ZYQ_TRY(Kind kind, src.peek_kind());
    if (kind != Kind::array) return src.invalid_type("a sequence");
    out.clear();
    out.reserve(src.array_size_hint());
    ZYQ_TRY_STATUS(src.begin_array());
    for (std::size_t index = 0;; ++index) {
      ZYQ_TRY(bool more, src.next_element());
      if (!more) return ok_status();
      T element = initial_value<T>();
      Status st = Inner::read(src, element);
      if (!st.ok()) {
        src.note_path("[" + std::to_string(index) + "]");
        return st;
      }
      out.push_back(std::move(element));
    }
  }
  static void write(std::string& out, const std::vector<T>& values) {
    out.push_back('[');
    bool first = true;
    for (const T& v : values) {
      if (!first) out.push_back(',');
      first = false;
      Inner::write(out, v);
    }
    out.push_back(']');
  }
};
template <class T>
struct Codec<std::vector<T>> : ListCodec<T> {};

// A JSON object used as a map: ordered by key bytes, the last of repeated keys wins.
template <class T, class Inner = Codec<T>>
struct MapCodec {
  template <class Src>
  static Status read(Src& src, std::map<std::string, T>& out) {
    ZYQ_TRY(Kind kind, src.peek_kind());
    if (kind != Kind::object) return src.invalid_type("a map");
    ZYQ_TRY_STATUS(src.begin_object());
    out.clear();
    std::string_view key;
    while (true) {
      ZYQ_TRY(bool more, src.next_key(key));
      if (!more) return ok_status();
      std::string name(key);
      T element = initial_value<T>();
      Status st = Inner::read(src, element);
      if (!st.ok()) {
        src.note_path(name);
        return st;
      }
      out.insert_or_assign(std::move(name), std::move(element));
    }
  }
  static void write(std::string& out, const std::map<std::string, T>& values) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, v] : values) {
      if (!first) out.push_back(',');
      first = false;
      write_string(out, key);
      out.push_back(':');
      Inner::write(out, v);
    }
    out.push_back('}');
  }
};
template <class T>
struct Codec<std::map<std::string, T>> : MapCodec<T> {};

// ---- records ---------------------------------------------------------------------------

namespace detail {

template <class R>
inline constexpr std::size_t kFieldCount =
    std::tuple_size_v<std::remove_cvref_t<decltype(RecordSpec<R>::fields)>>;

template <class R>
inline constexpr auto kKeys = std::apply(
    [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
    RecordSpec<R>::fields);

template <class R>
inline constexpr auto kPresence = std::apply(
    [](const auto&... f) { return std::array<Presence, sizeof...(f)>{f.presence...}; },
    RecordSpec<R>::fields);

template <class R>
int match_key(std::string_view key) {
  const auto& keys = kKeys<R>;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].size() == key.size() && keys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

template <std::size_t I, class R, class Src>
Status read_one(Src& src, R& out) {
  const auto& field = std::get<I>(RecordSpec<R>::fields);
  using F = std::remove_cvref_t<decltype(field)>;
  Status st = F::codec::read(src, out.*(field.member));
  if (!st.ok()) src.note_path(field.key);
  return st;
}

template <class R, class Src, std::size_t... I>
Status read_field_at(Src& src, R& out, std::size_t index, std::index_sequence<I...>) {
  Status st = ok_status();
  static_cast<void>(((I == index ? (st = read_one<I>(src, out), true) : false) || ...));
  return st;
}

inline void write_key(std::string& out, bool& first, std::string_view key) {
  if (!first) out.push_back(',');
  first = false;
  write_string(out, key);
  out.push_back(':');
}

}  // namespace detail

template <Record R, class Src>
Status read_record(Src& src, R& out) {
  constexpr std::size_t K = detail::kFieldCount<R>;
  using Indices = std::make_index_sequence<K>;
  ZYQ_TRY(Kind kind, src.peek_kind());
  if (kind == Kind::object) {
    ZYQ_TRY_STATUS(src.begin_object());
    std::array<bool, K> seen{};
    std::string_view key;
    while (true) {
      ZYQ_TRY(bool more, src.next_key(key));
      if (!more) break;
      const int index = detail::match_key<R>(key);
      if (index < 0) {
        ZYQ_TRY_STATUS(src.skip_value());
        continue;
      }
      const auto i = static_cast<std::size_t>(index);
      if (seen[i]) return src.fail(duplicate_field(detail::kKeys<R>[i]));
      seen[i] = true;
      ZYQ_TRY_STATUS(detail::read_field_at(src, out, i, Indices{}));
    }
    for (std::size_t i = 0; i < K; ++i) {
      if (!seen[i] && detail::kPresence<R>[i] == Presence::required) {
        return src.fail(missing_field(detail::kKeys<R>[i]));
      }
    }
    return ok_status();
  }
  if (kind == Kind::array) {
    ZYQ_TRY_STATUS(src.begin_array());
    for (std::size_t i = 0; i < K; ++i) {
      ZYQ_TRY(bool more, src.next_element());
      if (!more) {
        for (std::size_t j = i; j < K; ++j) {
          if (detail::kPresence<R>[j] != Presence::defaulted) {
            return src.fail(
                invalid_length(i, struct_length_expectation(RecordSpec<R>::name, K)));
          }
        }
        return ok_status();
      }
      ZYQ_TRY_STATUS(detail::read_field_at(src, out, i, Indices{}));
    }
    return src.end_array();
  }
  return src.invalid_type(struct_expectation(RecordSpec<R>::name));
}

template <Record R>
void write_record(std::string& out, const R& record) {
  out.push_back('{');
  bool first = true;
  std::apply(
      [&](const auto&... field) {
        ((detail::write_key(out, first, field.write_key()),
          std::remove_cvref_t<decltype(field)>::codec::write(out, record.*(field.member))),
         ...);
      },
      RecordSpec<R>::fields);
  out.push_back('}');
}

template <Record R>
struct Codec<R> {
  template <class Src>
  static Status read(Src& src, R& out) {
    // A given record starts from its own defaults, whatever its holder started from.
    if constexpr (requires { RecordSpec<R>::initial(); }) out = RecordSpec<R>::initial();
    return read_record(src, out);
  }
  static void write(std::string& out, const R& value) { write_record(out, value); }
};

// ---- entry points ----------------------------------------------------------------------

// One value of kind T at the reader's position (leading whitespace skipped); the reader then
// stands just behind it.
template <class T, class Cdc = Codec<T>, class Src>
Result<T> read_next(Src& src) {
  T value = initial_value<T>();
  Status st = Cdc::read(src, value);
  if (!st.ok()) return with_path(std::move(st).error(), src.path());
  return value;
}

// A whole body: one value, then nothing but whitespace; nesting budget 128.
template <class T, class Cdc = Codec<T>>
Result<T> read_json_text(std::string_view body) {
  TextReader reader(body);
  ZYQ_TRY(T value, (read_next<T, Cdc>(reader)));
  ZYQ_TRY_STATUS(reader.finish());
  return value;
}

// An already parsed value, taken over.
template <class T, class Cdc = Codec<T>>
Result<T> read_json_value(JsonValue value) {
  ValueReader reader(value);
  return read_next<T, Cdc>(reader);
}

template <class T, class Cdc = Codec<T>>
void write_json(std::string& out, const T& value) {
  Cdc::write(out, value);
}

template <class T, class Cdc = Codec<T>>
std::string to_json_text(const T& value) {
  std::string out;
  Cdc::write(out, value);
  return out;
}

// One member of an object that the caller is writing: ",", the key, ":" and the value.
template <class T, class Cdc = Codec<T>>
void write_member(std::string& out, bool& first, std::string_view key, const T& value) {
  detail::write_key(out, first, key);
  Cdc::write(out, value);
}

// The parsed form of what the writer emits (objects then come out in key byte order).
template <class T, class Cdc = Codec<T>>
JsonValue to_json_value(const T& value);

// Parses a whole body into a free-form value: nesting budget 128, only whitespace after.
Result<JsonValue> parse_json(std::string_view body);

template <class T, class Cdc>
JsonValue to_json_value(const T& value) {
  auto parsed = parse_json(to_json_text<T, Cdc>(value));
  return parsed.ok() ? std::move(parsed).value() : JsonValue();
}

}  // namespace zyq::json
