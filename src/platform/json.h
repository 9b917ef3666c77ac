#pragma once
// JSON: an ordered value, a strict reader, typed decoding with reader-style
// messages, and a writer with shortest round-trip floats.
//
// Objects keep their members in order and, as parsed, keep duplicate keys:
// generic lookups take the last occurrence, while record decoding refuses a
// declared field that occurs twice.

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace platform::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, Float32, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) { set_int(i); }
  Value(long i) { set_int(i); }
  Value(long long i) { set_int(i); }
  Value(unsigned u) : v_(static_cast<std::uint64_t>(u)) {}
  Value(unsigned long u) : v_(static_cast<std::uint64_t>(u)) {}
  Value(unsigned long long u) : v_(static_cast<std::uint64_t>(u)) {}
  Value(double d) : v_(d) {}
  Value(float f) : v_(F32{f}) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  static Value array() { return Value(Array{}); }
  static Value object() { return Value(Object{}); }

  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }
  bool is_number() const;
  bool is_integer() const { return kind() == Kind::Int || kind() == Kind::UInt; }

  bool as_bool() const { return std::get<bool>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }
  // Numeric views; valid for the matching kinds.
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(v_); }
  double as_double() const;  // any number

  // Object lookup: the last member with this key, or nullptr.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Sets a member: replaces the last member with this key, or appends one.
  void set(std::string_view key, Value v);
  // Appends to an array.
  void push(Value v) { as_array().push_back(std::move(v)); }

  bool operator==(const Value& o) const;

 private:
  struct F32 {
    float f;
    bool operator==(const F32& o) const { return f == o.f; }
  };
  void set_int(long long i) {
    if (i < 0)
      v_ = static_cast<std::int64_t>(i);
    else
      v_ = static_cast<std::uint64_t>(i);
  }
  // Int holds negative integers only; non-negative integers are UInt.
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, F32, std::string, Array,
               Object>
      v_;
};

// Parses one JSON text; trailing non-white-space text is refused. The error is
// the reader's description of the problem.
Result<Value> parse(std::string_view text);
// The same, with " at line L column C" (1-based, columns in bytes) after the
// description of a syntax fault, for texts read from files.
Result<Value> parse_with_position(std::string_view text);
// The value of member `key` of the object a text holds, also when the text as
// a whole is refused (a fault inside another member, a container nested too
// deep, a text cut short): only the object's own members are walked, the last
// one of that key before the walk ends counts, and its value must read on its
// own. Nothing when the text is no object or the value cannot be read.
std::optional<Value> member_of_faulty_object(std::string_view text, std::string_view key);

// ---- writing
// Every text is written as valid UTF-8, keys included: each maximal subpart of
// an ill-formed sequence becomes one U+FFFD (the usual lossy decoding).
void write_string(std::string& out, std::string_view s);
void write_f32(std::string& out, float f);
void write_f64(std::string& out, double d);
void write_compact(std::string& out, const Value& v);
std::string to_compact(const Value& v);
// Two-space indentation, "key": value, empty containers as [] and {}.
std::string to_pretty(const Value& v);
// Pretty, with object members in ascending byte order of their keys.
std::string to_pretty_sorted(const Value& v);
// Compact, with object members in ascending byte order of their keys.
std::string to_compact_sorted(const Value& v);
// Puts the members of every object inside `v` in ascending byte order of
// their keys; members with equal keys keep their order.
void sort_members(Value& v);

// ---- typed decoding and encoding
// Words of the reader's messages.
std::string describe_unexpected(const Value& v);  // e.g. `string "abc"`, `integer `-1``
// Both note `v` as the value at fault (see fault_position).
Error invalid_type(const Value& v, std::string_view expected);
Error invalid_value(const Value& v, std::string_view expected);

namespace detail {
// Notes the record object `record` as the value at fault because a field it
// requires is missing.
void note_missing_field(const Value* record);
}  // namespace detail

template <class T, class Enable = void>
struct Codec;  // decode(const Value&) -> Result<T>; encode(std::string&, const T&)

template <class T>
Result<T> decode(const Value& v) {
  return Codec<T>::decode(v);
}
template <class T>
void encode(std::string& out, const T& v) {
  Codec<T>::encode(out, v);
}
template <class T>
std::string to_json(const T& v) {
  std::string out;
  Codec<T>::encode(out, v);
  return out;
}

// A copy in which each object keeps one member per key: the last value, at
// the position of the first occurrence (the generic reading of duplicates).
Value collapse_duplicates(const Value& v);

template <>
struct Codec<Value> {
  static Result<Value> decode(const Value& v) { return collapse_duplicates(v); }
  static void encode(std::string& out, const Value& v) { write_compact(out, v); }
};

template <>
struct Codec<std::string> {
  static Result<std::string> decode(const Value& v) {
    if (!v.is_string()) return invalid_type(v, "a string");
    return v.as_string();
  }
  static void encode(std::string& out, const std::string& s) { write_string(out, s); }
};

template <>
struct Codec<bool> {
  static Result<bool> decode(const Value& v) {
    if (!v.is_bool()) return invalid_type(v, "a boolean");
    return v.as_bool();
  }
  static void encode(std::string& out, bool b) { out += b ? "true" : "false"; }
};

const char* integer_type_word(bool is_signed, int bits);

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static Result<T> decode(const Value& v) {
    const char* word = integer_type_word(std::is_signed_v<T>, sizeof(T) * 8);
    if (v.kind() == Value::Kind::UInt) {
      if (v.as_uint() > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return invalid_value(v, word);
      return static_cast<T>(v.as_uint());
    }
    if (v.kind() == Value::Kind::Int) {
      if constexpr (std::is_signed_v<T>) {
        if (v.as_int() < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
          return invalid_value(v, word);
        return static_cast<T>(v.as_int());
      } else {
        return invalid_value(v, word);
      }
    }
    return invalid_type(v, word);
  }
  static void encode(std::string& out, T v) { out += std::to_string(v); }
};

template <>
struct Codec<float> {
  static Result<float> decode(const Value& v) {
    if (!v.is_number()) return invalid_type(v, "f32");
    return static_cast<float>(v.as_double());
  }
  static void encode(std::string& out, float f) { write_f32(out, f); }
};

template <>
struct Codec<double> {
  static Result<double> decode(const Value& v) {
    if (!v.is_number()) return invalid_type(v, "f64");
    return v.as_double();
  }
  static void encode(std::string& out, double d) { write_f64(out, d); }
};

template <class T>
struct Codec<std::optional<T>> {
  static Result<std::optional<T>> decode(const Value& v) {
    if (v.is_null()) return std::optional<T>();
    auto r = Codec<T>::decode(v);
    if (!r) return r.take_error();
    return std::optional<T>(std::move(r).value());
  }
  static void encode(std::string& out, const std::optional<T>& v) {
    if (v)
      Codec<T>::encode(out, *v);
    else
      out += "null";
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Result<std::vector<T>> decode(const Value& v) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.as_array().size());
    for (const Value& e : v.as_array()) {
      auto r = Codec<T>::decode(e);
      if (!r) return r.take_error();
      out.push_back(std::move(r).value());
    }
    return out;
  }
  static void encode(std::string& out, const std::vector<T>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      Codec<T>::encode(out, v[i]);
    }
    out += ']';
  }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> decode(const Value& v) {
    if (!v.is_object()) return invalid_type(v, "a map");
    std::map<std::string, T> out;
    for (const auto& [k, e] : v.as_object()) {
      auto r = Codec<T>::decode(e);
      if (!r) return r.take_error();
      out.insert_or_assign(k, std::move(r).value());
    }
    return out;
  }
  static void encode(std::string& out, const std::map<std::string, T>& m) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : m) {
      if (!first) out += ',';
      first = false;
      write_string(out, k);
      out += ':';
      Codec<T>::encode(out, e);
    }
    out += '}';
  }
};

// Records: free functions found by argument-dependent lookup,
//   Result<Rec> decode_json(const Value&, Rec*)   (the pointer only selects the overload)
//   void write_json(std::string&, const Rec&)
template <class T>
concept JsonRecordWriter = requires(std::string& out, const T& v) { write_json(out, v); };
template <class T>
concept JsonRecordReader = requires(const Value& v, T* tag) {
  { decode_json(v, tag) } -> std::same_as<Result<T>>;
};

template <class T>
struct Codec<T, std::enable_if_t<JsonRecordWriter<T> || JsonRecordReader<T>>> {
  static Result<T> decode(const Value& v)
    requires JsonRecordReader<T>
  {
    return decode_json(v, static_cast<T*>(nullptr));
  }
  static void encode(std::string& out, const T& v)
    requires JsonRecordWriter<T>
  {
    write_json(out, v);
  }
};

// Reads a record given as an object (undeclared keys ignored, a declared key
// given twice refused) or as an array of exactly one value per field, in
// field order. Fields are then taken by index.
class RecordReader {
 public:
  // `record` names the record in messages ("struct TextSegment").
  RecordReader(std::string_view record, std::vector<std::string_view> fields)
      : record_(record), fields_(std::move(fields)) {}

  // Also accepts `key` for field i; giving both is a duplicate of field i.
  RecordReader& alias(std::string_view key, std::size_t i) {
    aliases_.emplace_back(key, i);
    return *this;
  }

  // Gathers the field values; a missing field is nullptr.
  Result<void> read(const Value& v);

  // Decodes field i, which must be present.
  template <class T>
  Result<void> required(std::size_t i, T& out) const {
    const Value* f = values_[i];
    if (f == nullptr) {
      detail::note_missing_field(source_);
      return err("missing field `" + std::string(fields_[i]) + "`");
    }
    auto r = Codec<T>::decode(*f);
    if (!r) return r.take_error();
    out = std::move(r).value();
    return {};
  }
  // Decodes field i when present and not null.
  template <class T>
  Result<void> optional(std::size_t i, std::optional<T>& out) const {
    const Value* f = values_[i];
    if (f == nullptr || f->is_null()) {
      out.reset();
      return {};
    }
    auto r = Codec<T>::decode(*f);
    if (!r) return r.take_error();
    out = std::move(r).value();
    return {};
  }
  // The value given for field i as read (null included), or nullptr.
  const Value* given(std::size_t i) const { return values_[i]; }

 private:
  std::string_view record_;
  std::vector<std::string_view> fields_;
  std::vector<std::pair<std::string_view, std::size_t>> aliases_;
  std::vector<const Value*> values_;
  const Value* source_ = nullptr;  // the value read last
};

// ---- where a fault of a value read from text lies
// A decoding fault notes the value it is about (invalid_type, invalid_value
// and RecordReader do). For a value read from text that tells where a reader
// that decodes while it reads would have stopped: at the last byte of a
// scalar of the wrong kind, at the opening bracket of a container of the
// wrong kind, at the closing brace of a record that lacks a required field,
// at the closing quote of a field's key given a second time.

// Forgets the fault noted last on this thread.
void forget_fault();

// " at line L column C" for the byte at offset `at` of the text (1-based,
// columns in bytes): where a reader stands that has just read that byte.
std::string at_line_column(std::string_view text, std::size_t at);

// " at line L column C" (1-based, columns in bytes) for the fault noted last
// on this thread when it lies in `root`, the value read from `text`; "" when
// it does not.
std::string fault_position(std::string_view text, const Value& root);

// Reads the text as one T. A syntax fault and a fault of the value's shape
// alike are described with their line and column.
template <class T>
Result<T> decode_text(std::string_view text) {
  auto v = parse_with_position(text);
  if (!v) return v.take_error();
  forget_fault();
  auto r = Codec<T>::decode(*v);
  if (!r) return err(r.error() + fault_position(text, *v));
  return r;
}

// Writes the members of a record object one by one, in order.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  template <class T>
  ObjectWriter& field(std::string_view key, const T& v) {
    key_(key);
    Codec<T>::encode(out_, v);
    return *this;
  }
  // Writes the key with `null` when absent.
  template <class T>
  ObjectWriter& nullable(std::string_view key, const std::optional<T>& v) {
    key_(key);
    if (v)
      Codec<T>::encode(out_, *v);
    else
      out_ += "null";
    return *this;
  }
  // Leaves the key out when absent.
  template <class T>
  ObjectWriter& omittable(std::string_view key, const std::optional<T>& v) {
    if (v) field(key, *v);
    return *this;
  }
  void end() { out_ += '}'; }

 private:
  void key_(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    write_string(out_, key);
    out_ += ':';
  }
  std::string& out_;
  bool first_ = true;
};

}  // namespace platform::json
