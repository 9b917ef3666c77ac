#pragma once
// Regular expressions over UTF-8 text.
//
// Syntax is Perl's. Matching is Unicode-aware, in and out of brackets:
//   \w  Alphabetic, marks, decimal digits (Nd), connector punctuation (Pc)
//       and the joiners U+200C, U+200D ("²" is not one, a combining accent is)
//   \d  decimal digits (Nd), e.g. Arabic-Indic digits
//   \s  White_Space (U+00A0 and U+3000 are; U+180E is not)
//   \b  a boundary between a \w character and a non-\w one or an end
// and their complements \W \D \S \B. `(?i)` folds case by Unicode rules,
// while a bracketed range such as [A-Z] stays the ASCII range it names.
// Alternation is leftmost-first. `$` matches only at the very end of the text unless `(?m)` is given (then
// also before every line feed); `.` does not match a line feed unless `(?s)`.
// Named groups are written `(?P<name>...)` (or `(?<name>...)`).
//
// All positions are byte offsets into the text. Malformed UTF-8 in a text is
// allowed: no match ever covers a malformed byte.
//
// A compiled `Regex` is immutable and may be shared by any number of threads;
// copies share the compiled program. Compile a fixed pattern once, e.g. as a
// function-local static:
//
//   static const auto kPattern = platform::regex::Regex::compile(R"(\bfoo\b)");
//   if (kPattern.ok() && kPattern->is_match(text)) ...
//
// Each match attempt has a backtracking limit; an attempt that exceeds it is
// treated as "no match" (a pathological pattern cannot hang the caller).

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::regex {

// A half-open byte range [start, end) of the searched text.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Span&) const = default;
};

struct Program;  // the compiled pattern (private)

// The groups of one match. Group 0 is the whole match; a group that did not
// take part in the match is absent. Views point into the searched text, which
// must outlive the Captures.
class Captures {
 public:
  std::size_t size() const { return groups_.size(); }
  std::optional<Span> span(std::size_t group) const;
  std::optional<std::string_view> get(std::size_t group) const;
  std::optional<std::string_view> name(std::string_view group_name) const;
  // The whole match.
  Span whole() const { return *groups_[0]; }
  std::string_view str() const { return *get(0); }

 private:
  friend class Regex;
  std::string_view text_;
  std::vector<std::optional<Span>> groups_;
  std::shared_ptr<const Program> program_;
};

class Regex {
 public:
  // Compiles `pattern`. The error reads "invalid regex at offset N: " and the
  // engine's description.
  static Result<Regex> compile(std::string_view pattern);

  // A pattern that matches `literal` exactly (every metacharacter escaped).
  static std::string escape(std::string_view literal);

  const std::string& pattern() const;
  // Number of capture groups, group 0 included.
  std::size_t group_count() const;
  std::optional<std::size_t> group_index(std::string_view name) const;

  bool is_match(std::string_view text) const;
  // The leftmost match that starts at or after byte `start`.
  std::optional<Span> find(std::string_view text, std::size_t start = 0) const;
  std::optional<Captures> captures(std::string_view text, std::size_t start = 0) const;

  // All non-overlapping matches from left to right. An empty match directly
  // after the end of the previous match is not reported.
  std::vector<Span> find_all(std::string_view text) const;
  // The number of matches find_all would list, without listing them.
  std::size_t count(std::string_view text) const;
  std::vector<Captures> captures_all(std::string_view text) const;

  // Replaces every non-overlapping match (or only the first) by the expanded
  // template. In a template, `$1` and `${1}` stand for a group by number,
  // `$name` and `${name}` for a group by name, `$$` for one '$'. A `$name`
  // reference takes the longest run of [A-Za-z0-9_] after the '$'; a group that
  // does not exist or did not take part gives an empty text; a '$' that starts
  // no reference stays as it is.
  std::string replace_all(std::string_view text, std::string_view tmpl) const;
  std::string replace_first(std::string_view text, std::string_view tmpl) const;
  // The same with a function that builds each replacement.
  std::string replace_all_with(std::string_view text,
                               const std::function<std::string(const Captures&)>& fn) const;

  // Appends the expansion of `tmpl` for one match.
  static void expand(const Captures& caps, std::string_view tmpl, std::string& out);

 private:
  explicit Regex(std::shared_ptr<const Program> p) : program_(std::move(p)) {}
  static Captures build_captures(std::string_view text, std::vector<std::optional<Span>> groups,
                                 std::shared_ptr<const Program> program);
  std::shared_ptr<const Program> program_;
};

}  // namespace platform::regex
