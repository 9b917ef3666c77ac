// Where in a text the fault of a typed decoding lies: the value tree read
// from the text is walked beside the text, member by member in file order,
// until the noted value, record or key is met.

#include <algorithm>

#include "platform/json.h"
#include "platform/json_fault.h"

namespace platform::json {

namespace {

thread_local Fault last_fault;

// Walks a text that was read without fault, in step with the value read
// from it, and stops at the noted fault.
class Walker {
 public:
  Walker(std::string_view text, Fault fault) : t_(text), fault_(fault) {
    if (t_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;  // the reader skips a byte-order mark
  }

  // The offset of the fault, or nothing when `root` does not hold it.
  std::optional<std::size_t> find(const Value& root) {
    value(root);
    return found_;
  }

 private:
  bool is(Fault::Kind kind, const void* at) const { return fault_.kind == kind && fault_.at == at; }
  char peek() const { return i_ < t_.size() ? t_[i_] : '\0'; }
  void space() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  // From the opening quote to just after the closing one.
  void string() {
    ++i_;
    while (i_ < t_.size() && t_[i_] != '"') i_ += t_[i_] == '\\' ? 2 : 1;
    ++i_;
  }
  // False once the fault is found.
  bool value(const Value& v) {
    space();
    const std::size_t start = i_;
    if (v.is_object() || v.is_array()) {
      if (is(Fault::Kind::Value, &v)) return stop(start);
      ++i_;  // '{' or '['
      if (v.is_object()) {
        for (const Member& m : v.as_object()) {
          space();
          string();
          if (is(Fault::Kind::Key, &m)) return stop(i_ - 1);
          space();
          ++i_;  // ':'
          if (!value(m.second)) return false;
          space();
          if (peek() == ',') ++i_;
        }
      } else {
        for (const Value& e : v.as_array()) {
          if (!value(e)) return false;
          space();
          if (peek() == ',') ++i_;
        }
      }
      space();
      if (is(Fault::Kind::RecordEnd, &v)) return stop(i_);
      ++i_;  // '}' or ']'
      return true;
    }
    if (peek() == '"') {
      string();
    } else {
      while (i_ < t_.size() && std::string_view(" \t\r\n,]}").find(t_[i_]) == std::string_view::npos) ++i_;
    }
    if (is(Fault::Kind::Value, &v)) return stop(i_ > start ? i_ - 1 : start);
    return true;
  }
  bool stop(std::size_t at) {
    found_ = std::min(at, t_.size());
    return false;
  }

  std::string_view t_;
  Fault fault_;
  std::size_t i_ = 0;
  std::optional<std::size_t> found_;
};

}  // namespace

void note_fault(Fault::Kind kind, const void* at) { last_fault = Fault{kind, at}; }

namespace detail {
void note_missing_field(const Value* record) { note_fault(Fault::Kind::RecordEnd, record); }
}  // namespace detail

void forget_fault() { last_fault = Fault{}; }

std::string at_line_column(std::string_view text, std::size_t at) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < at && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(at - line_start + 1);
}

std::string fault_position(std::string_view text, const Value& root) {
  if (last_fault.kind == Fault::Kind::None) return "";
  auto at = Walker(text, last_fault).find(root);
  if (!at) return "";
  return at_line_column(text, *at);
}

}  // namespace platform::json
