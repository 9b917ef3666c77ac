/*
 * Turns JSON text into an ordered value tree and writes such trees back as text. Reading feeds the
 * events of nlohmann's SAX parser into a builder that keeps member order and duplicate keys; on a
 * fault, the reader's message is trimmed and, if asked for, given a line and column. When a text
 * as a whole is refused, a separate bracket-counting walk can still recover one member of its
 * outer object. The writing entry points for whole values share one recursive function, steered by
 * an indent width and a sorting flag. Record decoding builds on the same tree and keeps pointers
 * into it, so the tree must outlive the reader's use of them.
 */
#include "platform/json.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/json_fault.h"
#include "platform/text.h"

namespace platform::json {

// ------------------------------------------------------------------ Value

Value::Kind Value::kind() const {
  // The case numbers are the positions of the alternatives in the variant `v_`; reordering or
  // inserting an alternative there means changing this switch too.
  switch (v_.index()) {
    case 0: return Kind::Null;
    case 1: return Kind::Bool;
    case 2: return Kind::Int;
    case 3: return Kind::UInt;
    case 4: return Kind::Float;
    case 5: return Kind::Float32;
    case 6: return Kind::String;
    case 7: return Kind::Array;
    default: return Kind::Object;
  }
}

bool Value::is_number() const {
  auto k = kind();
  return k == Kind::Int || k == Kind::UInt || k == Kind::Float || k == Kind::Float32;
}

// Integers beyond 2^53 may be rounded here. A value that is no number gives 0.0, whereas the other
// `as_` accessors throw on the wrong kind.
double Value::as_double() const {
  switch (kind()) {
    case Kind::Int: return static_cast<double>(std::get<std::int64_t>(v_));
    case Kind::UInt: return static_cast<double>(std::get<std::uint64_t>(v_));
    case Kind::Float: return std::get<double>(v_);
    case Kind::Float32: return std::get<F32>(v_).f;
    default: return 0.0;
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& o = as_object();
  // Searching from the back makes the last of several equal keys win. The cost is linear in the
  // number of members.
  for (auto it = o.rbegin(); it != o.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

Value* Value::find(std::string_view key) {
  // Casting the constness away is sound because this overload is only reached through a non-const
  // object.
  return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

void Value::set(std::string_view key, Value v) {
  // Replacing in place keeps the member's position, and earlier duplicates of the key stay as they
  // are. On a value that is no object, `find` gives nullptr and `as_object` below throws.
  if (Value* existing = find(key)) {
    *existing = std::move(v);
    return;
  }
  as_object().emplace_back(std::string(key), std::move(v));
}

bool Value::operator==(const Value& o) const {
  if (is_number() && o.is_number()) {
    // Int holds only negative numbers and UInt the rest, so integers of different kinds are never
    // equal and comparing the variants is exact. As soon as one side is a float both are compared
    // as doubles: 1 equals 1.0, but the float 0.1f differs from the double 0.1.
    if (is_integer() && o.is_integer()) return v_ == o.v_;
    return as_double() == o.as_double();
  }
  // Objects compare as member lists, so the same members in another order make them unequal.
  return v_ == o.v_;
}

// ------------------------------------------------------------------ reader

namespace {

// Containers may nest this deep. Copying, writing and destroying a value
// recurse once per level, so a text nested deeper is refused rather than
// allowed to exhaust the stack.
constexpr std::size_t kMaxDepth = 128;
constexpr const char* kTooDeep = "recursion limit exceeded";

// Where the first container nested deeper than kMaxDepth opens: the number
// of characters read up to and including its bracket.
std::size_t too_deep_offset(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string;
      // brackets inside strings are not counted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // One past the bracket, matching the parser's offsets, which include the faulty character.
      // For 129 opening brackets in a row, the last is at index 128 and the result is 129.
      if (++depth > kMaxDepth) return i + 1;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return text.size();
}

// Builds our Value from the reader's events, keeping duplicate keys.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Value root;
  std::string error;
  std::size_t error_offset = 0;  // characters read when the fault was found
  bool too_deep = false;

  bool null() override { return put(Value()); }
  bool boolean(bool b) override { return put(Value(b)); }
  // `-0` arrives here as integer 0; the constructor stores it as UInt, which keeps Int for
  // negative numbers only.
  bool number_integer(number_integer_t i) override { return put(Value(static_cast<long long>(i))); }
  bool number_unsigned(number_unsigned_t u) override {
    return put(Value(static_cast<unsigned long long>(u)));
  }
  bool number_float(number_float_t d, const string_t&) override { return put(Value(d)); }
  bool string(string_t& s) override { return put(Value(std::move(s))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    // Returning false ends the parse without a call to `parse_error`, so `room_for_container` has
    // to set the message itself.
    if (!room_for_container()) return false;
    stack_.push_back(push_container(Value::object()));
    return true;
  }
  bool key(string_t& k) override {
    // The Null is a placeholder: the value's own event follows and overwrites the second half of
    // this last member. Appending without a lookup is what preserves duplicate keys.
    stack_.back()->as_object().emplace_back(std::move(k), Value());
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (!room_for_container()) return false;
    stack_.push_back(push_container(Value::array()));
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t offset, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error = ex.what();
    error_offset = offset;
    return false;
  }

 private:
  bool room_for_container() {
    // The stack holds the containers still open, so 128 nested ones are accepted and the opening
    // of the 129th is refused.
    if (stack_.size() < kMaxDepth) return true;
    error = kTooDeep;
    too_deep = true;
    return false;
  }
  // Returns the address of the container where it is stored in the tree, not of the argument,
  // since later events fill it through that pointer.
  Value* push_container(Value v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Value* parent = stack_.back();
    if (parent->is_array()) {
      parent->as_array().push_back(std::move(v));
      return &parent->as_array().back();
    }
    parent->as_object().back().second = std::move(v);
    return &parent->as_object().back().second;
  }
  bool put(Value v) {
    if (stack_.empty()) {
      root = std::move(v);
    } else if (stack_.back()->is_array()) {
      stack_.back()->as_array().push_back(std::move(v));
    } else {
      stack_.back()->as_object().back().second = std::move(v);
    }
    return true;
  }
  // The open containers, outermost first, as pointers into `root`. They stay valid because only
  // the innermost container grows: a parent's vector gets no new element until its open child has
  // been popped.
  std::vector<Value*> stack_;
};

// "[json.exception.parse_error.101] parse error at line 1, column 3: syntax
// error while parsing value - ..." -> the description without position.
std::string strip_reader_noise(std::string msg) {
  if (msg.rfind("[json.exception.", 0) == 0) {
    auto close = msg.find("] ");
    if (close != std::string::npos) msg = msg.substr(close + 2);
  }
  auto colon = msg.find(": ");
  // Only a message starting with "parse error" carries a position before its first colon. Others,
  // such as a number overflow, keep their full text even if it contains a colon.
  if (msg.rfind("parse error", 0) == 0 && colon != std::string::npos) msg = msg.substr(colon + 2);
  return msg;
}

}  // namespace

namespace {

Result<Value> parse_impl(std::string_view text, bool with_position) {
  Builder b;
  // The two flags ask for strict reading, where anything but white space after the value is a
  // fault, and for comments to be faults instead of being skipped.
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &b,
                                      nlohmann::json::input_format_t::json, true, false);
  if (ok) return std::move(b.root);
  // The reader quotes the bytes it read last; malformed UTF-8 among them
  // becomes U+FFFD so that the message itself is valid text.
  std::string msg = text::utf8_lossy(strip_reader_noise(b.error.empty() ? "invalid JSON" : b.error));
  // The start events carry no offset, so the place of the bracket is found by a second scan, paid
  // for only on this failure.
  if (b.too_deep) b.error_offset = too_deep_offset(text);
  if (with_position) {
    // The offset counts the characters read, the faulty one included (or the
    // end of input); lines and columns are 1-based, columns in bytes.
    msg += at_line_column(text, std::min(b.error_offset > 0 ? b.error_offset - 1 : 0, text.size()));
  }
  return err(std::move(msg));
}

}  // namespace

Result<Value> parse(std::string_view text) { return parse_impl(text, false); }

Result<Value> parse_with_position(std::string_view text) { return parse_impl(text, true); }

namespace {

// Walks the members of the object a text holds without reading their values:
// strings are skipped escape by escape and containers by their brackets, so
// that a fault inside a value does not hide the members around it.
class MemberWalker {
 public:
  explicit MemberWalker(std::string_view t) : t_(t) {
    if (t_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;  // the reader skips a byte-order mark
  }

  // The text of the last value of `key` met before the walk ends.
  std::optional<std::string_view> find(std::string_view key) {
    // Every exit of the loop returns this, so a fault further on ends the walk but keeps the value
    // already found.
    std::optional<std::string_view> found;
    space();
    if (!take('{')) return found;
    for (;;) {
      space();
      // Also the regular exit for an empty object, where a closing brace stands here instead of a
      // key.
      if (peek() != '"') return found;
      const std::size_t key_start = i_;
      if (!skip_string()) return found;
      auto name = parse(t_.substr(key_start, i_ - key_start));
      space();
      if (!take(':')) return found;
      space();
      const std::size_t value_start = i_;
      // A value counts only once its end has been reached, so a string or container cut short is
      // never returned.
      if (!skip_value()) return found;
      if (name && name->is_string() && name->as_string() == key) found = t_.substr(value_start, i_ - value_start);
      space();
      if (!take(',')) return found;
    }
  }

 private:
  char peek() const { return i_ < t_.size() ? t_[i_] : '\0'; }
  bool take(char c) {
    if (i_ >= t_.size() || t_[i_] != c) return false;
    ++i_;
    return true;
  }
  void space() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  // From the opening quote to just after the closing one.
  bool skip_string() {
    for (++i_; i_ < t_.size(); ++i_) {
      if (t_[i_] == '\\') {
        // A backslash as the last byte moves `i_` past the end; the loop test then fails and the
        // string counts as unterminated.
        ++i_;
      } else if (t_[i_] == '"') {
        ++i_;
        return true;
      }
    }
    return false;
  }
  bool skip_value() {
    const char c = peek();
    if (c == '"') return skip_string();
    if (c == '{' || c == '[') {
      // A counter instead of recursion, so nesting of any depth costs no stack. The kinds of
      // brackets are not matched against each other: `[}` passes as closed here and is refused
      // when the value is parsed.
      std::size_t depth = 0;
      while (i_ < t_.size()) {
        const char d = t_[i_];
        if (d == '"') {
          if (!skip_string()) return false;
          continue;
        }
        ++i_;
        if (d == '{' || d == '[') ++depth;
        if ((d == '}' || d == ']') && --depth == 0) return true;
      }
      return false;
    }
    const std::size_t start = i_;
    while (i_ < t_.size() && std::string_view(" \t\r\n,]}").find(t_[i_]) == std::string_view::npos) ++i_;
    // An empty scalar, as in `{"a":,`, stops the walk. What the scalar says is not checked here,
    // so `tru` is passed over like any other.
    return i_ > start;
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

}  // namespace

// For `{"id":7,"x":[1,` and key `id`, the walk notes `7`, fails inside `x` and still returns it,
// which then parses as 7. If the last occurrence does not parse, the result is nothing, even when
// an earlier one would.
std::optional<Value> member_of_faulty_object(std::string_view text, std::string_view key) {
  auto found = MemberWalker(text).find(key);
  if (!found) return std::nullopt;
  auto value = parse(*found);
  if (!value) return std::nullopt;
  return std::move(value).value();
}

// ------------------------------------------------------------------ writer

// Whatever the text holds, the output is valid UTF-8: each maximal subpart of
// an ill-formed sequence is written as one U+FFFD, so a path or a message
// carrying raw bytes never breaks the line it goes out on.
void write_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  // Start of the bytes accepted but not yet appended. They are copied in one piece when something
  // must be escaped or replaced, and once more at the end.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Most bytes are printable ASCII and go out as they are.
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') continue;
    if (c >= 0x80) {
      const text::Utf8Char ch = text::decode_char(s, i);
      if (!ch.valid) {
        out.append(s.substr(run, i - run));
        out += "\xEF\xBF\xBD";
        run = i + ch.len;
      }
      // The loop's own increment adds the remaining one, so the next round starts just after this
      // character. A valid one stays in the pending run.
      i += ch.len - 1;
      continue;
    }
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default: {
        const char u[7] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15], 0};
        out += u;
      }
    }
  }
  out.append(s.substr(run));
  out += '"';
}

namespace {

// Lays out the shortest round-trip digits: decimal notation for exponents in
// [-6, 21), a trailing ".0" on whole values, otherwise "d.ddde-7" / "1e30".
template <class F>
void write_float(std::string& out, F f) {
  // JSON has no notation for NaN or the infinities; written as null they read back as Null, not as
  // a number.
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  if (f == 0) {
    out += std::signbit(f) ? "-0.0" : "0.0";
    return;
  }
  // to_chars gives "-d.ddde+XX"; the digits and the exponent are read off in
  // place and the answer laid out in a second stack buffer, appended once
  // (this runs for every float of every embedding written out).
  char sci[64];
  // Without a precision, to_chars gives the fewest digits that read back to the same `F`. The
  // float type therefore matters: 0.1f gives 0.1, while the same number widened to double gives
  // 0.10000000149011612.
  const char* const sci_end =
      std::to_chars(sci, sci + sizeof sci, f, std::chars_format::scientific).ptr;
  const char* p = sci;
  const bool neg = *p == '-';
  if (neg) ++p;
  char digits[40];
  int length = 0;
  digits[length++] = *p++;
  if (*p == '.')
    for (++p; *p != 'e'; ++p) digits[length++] = *p;
  ++p;  // 'e'
  const bool exp_neg = *p == '-';
  ++p;  // to_chars always writes the exponent's sign
  int exp10 = 0;
  for (; p != sci_end; ++p) exp10 = exp10 * 10 + (*p - '0');
  if (exp_neg) exp10 = -exp10;
  const int kk = exp10 + 1;  // position of the decimal point
  // Number of zeros needed after the digits to reach the decimal point; negative when the point
  // falls before the last digit. 1500 has digits 15, exponent 3, `kk` 4 and `k` 2; 1234.5 has
  // digits 12345, `kk` 4 and `k` -1.
  const int k = kk - length;

  // The helpers below check no bounds. A double has at most 17 such digits, so the longest layout,
  // a sign, `0.`, five zeros and 17 digits, takes 25 bytes.
  char buf[64];
  char* o = buf;
  const auto put = [&o](const char* from, int n) {
    std::memcpy(o, from, static_cast<std::size_t>(n));
    o += n;
  };
  const auto fill = [&o](char c, int n) {
    std::memset(o, c, static_cast<std::size_t>(n));
    o += n;
  };
  if (neg) *o++ = '-';
  // Whole numbers: 1500 becomes `15`, `00`, `.0`. 1e20 has `kk` 21 and is still written out, while
  // 1e21 goes to the exponent form.
  if (0 <= k && kk <= 21) {
    put(digits, length);
    fill('0', k);
    put(".0", 2);
  } else if (0 < kk && kk <= 21) {
    put(digits, kk);
    *o++ = '.';
    // With `kk` 4, the digits 12345 split into `1234` and `5`.
    put(digits + kk, length - kk);
  } else if (-6 < kk && kk <= 0) {
    put("0.", 2);
    // 0.00012 has digits 12 and `kk` -3, hence three zeros after the point. The smallest power of
    // ten laid out this way is 1e-6; 1e-7 has `kk` -6 and falls through.
    fill('0', -kk);
    put(digits, length);
  } else {
    *o++ = digits[0];
    if (length > 1) {
      *o++ = '.';
      put(digits + 1, length - 1);
    }
    *o++ = 'e';
    // `kk - 1` is the scientific exponent again, now written without a plus sign or padding:
    // `1e30`, `1e-7`.
    o = std::to_chars(o, buf + sizeof buf, kk - 1).ptr;
  }
  out.append(buf, static_cast<std::size_t>(o - buf));
}

void write_value(std::string& out, const Value& v, int indent, int depth, bool sorted);

void newline(std::string& out, int indent, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(indent * depth), ' ');
}

// An `indent` of 0 means compact output, without line breaks or a space after the colon. `depth`
// is the level of `v` itself; its elements are written one level deeper.
void write_value(std::string& out, const Value& v, int indent, int depth, bool sorted) {
  switch (v.kind()) {
    case Value::Kind::Null: out += "null"; return;
    case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
    case Value::Kind::Int: out += std::to_string(v.as_int()); return;
    case Value::Kind::UInt: out += std::to_string(v.as_uint()); return;
    case Value::Kind::Float: write_float(out, v.as_double()); return;
    // Narrowing back to float is exact, and it selects the shorter float digits.
    case Value::Kind::Float32: write_float(out, static_cast<float>(v.as_double())); return;
    case Value::Kind::String: write_string(out, v.as_string()); return;
    case Value::Kind::Array: {
      const Array& a = v.as_array();
      out += '[';
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) out += ',';
        if (indent) newline(out, indent, depth + 1);
        write_value(out, a[i], indent, depth + 1, sorted);
      }
      if (indent && !a.empty()) newline(out, indent, depth);
      out += ']';
      return;
    }
    case Value::Kind::Object: {
      const Object& o = v.as_object();
      // Sorting pointers leaves the value untouched and copies no keys or values.
      std::vector<const Member*> members;
      members.reserve(o.size());
      for (const Member& m : o) members.push_back(&m);
      if (sorted) {
        // A stable sort keeps duplicates of a key in their order, so the last one still wins when
        // the text is read back.
        std::stable_sort(members.begin(), members.end(),
                         [](const Member* a, const Member* b) { return a->first < b->first; });
      }
      out += '{';
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i) out += ',';
        if (indent) newline(out, indent, depth + 1);
        write_string(out, members[i]->first);
        out += indent ? ": " : ":";
        write_value(out, members[i]->second, indent, depth + 1, sorted);
      }
      if (indent && !members.empty()) newline(out, indent, depth);
      out += '}';
      return;
    }
  }
}

}  // namespace

void write_f32(std::string& out, float f) { write_float(out, f); }
void write_f64(std::string& out, double d) { write_float(out, d); }

void write_compact(std::string& out, const Value& v) { write_value(out, v, 0, 0, false); }

std::string to_compact(const Value& v) {
  std::string out;
  write_value(out, v, 0, 0, false);
  return out;
}

std::string to_pretty(const Value& v) {
  std::string out;
  write_value(out, v, 2, 0, false);
  return out;
}

std::string to_pretty_sorted(const Value& v) {
  std::string out;
  write_value(out, v, 2, 0, true);
  return out;
}

std::string to_compact_sorted(const Value& v) {
  std::string out;
  write_value(out, v, 0, 0, true);
  return out;
}

void sort_members(Value& v) {
  if (v.is_array()) {
    for (Value& e : v.as_array()) sort_members(e);
  } else if (v.is_object()) {
    Object& o = v.as_object();
    // Stability matters to `find` as well: the member it picked among equal keys before sorting is
    // still the last of them afterwards.
    std::stable_sort(o.begin(), o.end(), [](const Member& a, const Member& b) { return a.first < b.first; });
    for (Member& m : o) sort_members(m.second);
  }
}

Value collapse_duplicates(const Value& v) {
  if (v.is_array()) {
    Array a;
    a.reserve(v.as_array().size());
    for (const Value& e : v.as_array()) a.push_back(collapse_duplicates(e));
    return Value(std::move(a));
  }
  if (v.is_object()) {
    Value o = Value::object();
    // `set` overwrites at the first position: `{"a":1,"b":2,"a":3}` becomes `{"a":3,"b":2}`. Each
    // call searches the members gathered so far, so the cost grows with the square of the number
    // of distinct keys.
    for (const Member& m : v.as_object()) o.set(m.first, collapse_duplicates(m.second));
    return o;
  }
  return v;
}

// ------------------------------------------------------------------ decoding words

std::string describe_unexpected(const Value& v) {
  std::string out;
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return std::string("boolean `") + (v.as_bool() ? "true" : "false") + "`";
    case Value::Kind::Int: return "integer `" + std::to_string(v.as_int()) + "`";
    case Value::Kind::UInt: return "integer `" + std::to_string(v.as_uint()) + "`";
    case Value::Kind::Float:
    case Value::Kind::Float32:
      out = "floating point `";
      // A Float32 is described with double digits here, so 0.1f shows as 0.10000000149011612.
      write_f64(out, v.as_double());
      return out + "`";
    case Value::Kind::String:
      out = "string ";
      write_string(out, v.as_string());
      return out;
    case Value::Kind::Array: return "a sequence";
    case Value::Kind::Object: return "a map";
  }
  return "a value";
}

Error invalid_type(const Value& v, std::string_view expected) {
  // The address is what gets noted, so `v` must be the value inside the tree that was read; a copy
  // would not lie in the root that `fault_position` is given.
  note_fault(Fault::Kind::Value, &v);
  return err("invalid type: " + describe_unexpected(v) + ", expected " + std::string(expected));
}

// For a value of the right kind but outside the accepted range: decoding 300 as an 8-bit unsigned
// integer says "invalid value: integer `300`, expected u8".
Error invalid_value(const Value& v, std::string_view expected) {
  note_fault(Fault::Kind::Value, &v);
  return err("invalid value: " + describe_unexpected(v) + ", expected " + std::string(expected));
}

const char* integer_type_word(bool is_signed, int bits) {
  switch (bits) {
    case 8: return is_signed ? "i8" : "u8";
    case 16: return is_signed ? "i16" : "u16";
    case 32: return is_signed ? "i32" : "u32";
    default: return is_signed ? "i64" : "u64";
  }
}

Result<void> RecordReader::read(const Value& v) {
  // Clears what an earlier call gathered and gives each declared field a slot, so taking a field
  // by index stays in range even when it is missing. The pointers stored here refer into `v`,
  // which must live until the fields have been taken.
  values_.assign(fields_.size(), nullptr);
  source_ = &v;
  if (v.is_object()) {
    // Declared names are tried before aliases; the number of fields serves as the answer for an
    // unknown key.
    auto field_of = [&](const std::string& key) -> std::size_t {
      for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i] == key) return i;
      for (const auto& [alias, i] : aliases_)
        if (alias == key) return i;
      return fields_.size();
    };
    for (const Member& m : v.as_object()) {
      std::size_t i = field_of(m.first);
      if (i == fields_.size()) continue;
      // A member given as null has filled its slot too, so a second one is refused. A field given
      // once by name and once by alias is reported under its declared name.
      if (values_[i] != nullptr) {
        note_fault(Fault::Kind::Key, &m);
        return err("duplicate field `" + std::string(fields_[i]) + "`");
      }
      values_[i] = &m.second;
    }
    return {};
  }
  if (v.is_array()) {
    const Array& a = v.as_array();
    // Position is all that identifies a field here, so an optional one cannot be left out of an
    // array; it has to be given as null.
    if (a.size() != fields_.size()) {
      note_fault(Fault::Kind::Value, &v);
      return err("invalid length " + std::to_string(a.size()) + ", expected " + std::string(record_) +
                 " with " + std::to_string(fields_.size()) + " elements");
    }
    for (std::size_t i = 0; i < a.size(); ++i) values_[i] = &a[i];
    return {};
  }
  return invalid_type(v, record_);
}

}  // namespace platform::json
