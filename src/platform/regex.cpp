/*
 * Compiles UTF-8 patterns with PCRE2 and searches, splits into groups and replaces text with them.
 * Compilation rewrites the pattern, compiles it, tries to add machine code, and stores the result
 * with its group count and name table in a shared Program that regexes and captures both hold.
 * Searches go through run(), which folds every failure into "no match"; the find-all, count and
 * replace-all operations share for_each_match, which decides how the search moves on and how empty
 * matches are treated. Spans are byte offsets into the searched text, with the end exclusive.
 */
#include "platform/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <map>

#include "platform/regex_classes.h"
#include "platform/text.h"

namespace platform::regex {

namespace {

// Backtracking budget of one match attempt, and the heap the interpreter may
// use for it (in KiB). Generous for real text, small enough that a runaway
// pattern gives up in well under a second.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kDepthLimit = 1'000'000;
// The unit is KiB, so 256 * 1024 allows 256 MiB. Reaching any of these limits makes the match call
// return a negative code, which run() reports as no match.
constexpr uint32_t kHeapLimitKib = 256 * 1024;

struct Contexts {
  pcre2_compile_context* compile = nullptr;
  pcre2_match_context* match = nullptr;
  Contexts() {
    compile = pcre2_compile_context_create(nullptr);
    // Set explicitly because the library's default newline is chosen when it is built; with LF, a
    // carriage return is an ordinary character to "." and to multiline anchors.
    pcre2_set_newline(compile, PCRE2_NEWLINE_LF);
    match = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(match, kMatchLimit);
    pcre2_set_depth_limit(match, kDepthLimit);
    pcre2_set_heap_limit(match, kHeapLimitKib);
  }
};

// Created once; both are only read after creation, which the library allows
// from any number of threads.
const Contexts& contexts() {
  // Initialisation of a local static happens once even when threads race to it. The object is not
  // deleted, so searches made while other statics are being destroyed can still use it.
  static const Contexts* c = new Contexts();
  return *c;
}

std::string error_text(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  // A negative result means the library has no usable message for the code; otherwise it is the
  // message length without the terminating zero.
  if (n < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace

// Held through shared_ptr, so the compiled code is freed when its last holder goes away. `groups`
// counts group 0, the whole match, as well as the capture groups.
struct Program {
  pcre2_code* code = nullptr;
  bool jit = false;
  std::string pattern;
  std::size_t groups = 1;
  // std::less<> lets the lookups search by string_view without building a std::string.
  std::map<std::string, std::size_t, std::less<>> names;
  ~Program() {
    if (code) pcre2_code_free(code);
  }
};

namespace {

// Owns the match data of one search (or one run of searches).
class MatchData {
 public:
  // Sized from the pattern, so there is a pair of offsets for each group and a match cannot return
  // 0, the code for too few pairs; run() can therefore test for rc > 0.
  explicit MatchData(const Program& p) : md_(pcre2_match_data_create_from_pattern(p.code, nullptr)) {}
  ~MatchData() { pcre2_match_data_free(md_); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  pcre2_match_data* get() const { return md_; }

 private:
  pcre2_match_data* md_;
};

// Runs one search from `start`. True on a match; any failure (no match, the
// limits, out of memory) is false.
bool run(const Program& p, std::string_view text, std::size_t start, const MatchData& md) {
  if (start > text.size()) return false;
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  // The whole text is passed with an offset rather than a substring, so lookbehind, \b and ^ still
  // see what comes before `start`. With start 3, for instance, a plain ^ does not match at 3.
  int rc = pcre2_match(p.code, subject, text.size(), start, 0, md.get(), contexts().match);
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    // The JIT's machine stack is small; the interpreter keeps its frames on
    // the heap and can finish the search.
    rc = pcre2_match(p.code, subject, text.size(), start, PCRE2_NO_JIT, md.get(),
                     contexts().match);
  }
  return rc > 0;
}

Span whole_span(const MatchData& md) {
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
  return Span{ov[0], ov[1]};
}

std::vector<std::optional<Span>> groups_of(const Program& p, const MatchData& md) {
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
  const uint32_t pairs = pcre2_get_ovector_count(md.get());
  std::vector<std::optional<Span>> groups(p.groups);
  for (std::size_t g = 0; g < p.groups && g < pairs; ++g) {
    // A group that took no part in the match is left absent, which differs from a group that
    // matched an empty string. For group 2 the offsets are ov[4] and ov[5].
    if (ov[2 * g] != PCRE2_UNSET) groups[g] = Span{ov[2 * g], ov[2 * g + 1]};
  }
  return groups;
}

// Gives the step to the next character, so that a search does not resume inside a multi-byte one.
// At the end of the text it is 1.
std::size_t char_len_at(std::string_view text, std::size_t i) {
  std::size_t len = 1;
  if (i < text.size()) text::decode_at(text, i, &len);
  return len;
}

// Calls `on_match` for each non-overlapping match, left to right; stops early
// when it returns false. An empty match right where the previous match ended
// is passed over.
template <class F>
void for_each_match(const Program& p, std::string_view text, F&& on_match) {
  // One block serves every search of the walk and is overwritten by the next, so a callback must
  // copy out what it needs before returning.
  MatchData md(p);
  std::size_t pos = 0;
  std::size_t last_end = std::string_view::npos;
  while (pos <= text.size()) {
    if (!run(p, text, pos, md)) break;
    const Span m = whole_span(md);
    // Without this check an empty match would be found at the same place forever. With a* on
    // "baac" the walk reports 0-0, passes over the repeat at 0, reports 1-3, passes over the empty
    // match at 3, and reports 4-4.
    if (m.start == m.end && m.end == last_end) {
      if (m.start >= text.size()) break;
      pos = m.start + char_len_at(text, m.start);
      continue;
    }
    if (!on_match(md)) break;
    last_end = m.end;
    pos = m.end;
  }
}

}  // namespace

// ------------------------------------------------------------ Captures

std::optional<Span> Captures::span(std::size_t group) const {
  // An index beyond the pattern's groups and a group that did not take part both give an absent
  // span.
  if (group >= groups_.size()) return std::nullopt;
  return groups_[group];
}

std::optional<std::string_view> Captures::get(std::size_t group) const {
  auto s = span(group);
  if (!s) return std::nullopt;
  return text_.substr(s->start, s->end - s->start);
}

std::optional<std::string_view> Captures::name(std::string_view group_name) const {
  auto it = program_->names.find(group_name);
  if (it == program_->names.end()) return std::nullopt;
  return get(it->second);
}

// ------------------------------------------------------------ Regex

Captures Regex::build_captures(std::string_view text, std::vector<std::optional<Span>> groups,
                               std::shared_ptr<const Program> program) {
  Captures c;
  c.text_ = text;
  c.groups_ = std::move(groups);
  c.program_ = std::move(program);
  return c;
}

Result<Regex> Regex::compile(std::string_view pattern) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  // `$` matches only at the very end, not before a final newline, unless the pattern turns on
  // multiline mode. Invalid UTF-8 in the searched text is tolerated: the bad bytes match nothing,
  // and the search does not fail as a whole.
  const uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF;
  // The engine's Unicode mode gives \w, \s and \b slightly different sets
  // than the Unicode definitions; the rewrite spells those out.
  const detail::Rewritten rewritten = detail::with_unicode_classes(pattern);
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(rewritten.pattern.data()),
                                 rewritten.pattern.size(), options, &code, &offset,
                                 contexts().compile);
  if (!re) {
    // The engine's offset counts within the rewritten pattern, so it is mapped back to the pattern
    // the caller wrote.
    return err("invalid regex at offset " + std::to_string(rewritten.original_offset(offset)) +
               ": " + error_text(code));
  }
  auto p = std::make_shared<Program>();
  p->code = re;
  p->pattern = std::string(pattern);
  // Failure here is not an error: pcre2_match falls back to the interpreter when there is no
  // machine code.
  p->jit = pcre2_jit_compile(re, PCRE2_JIT_COMPLETE) == 0;

  uint32_t capture_count = 0;
  pcre2_pattern_info(re, PCRE2_INFO_CAPTURECOUNT, &capture_count);
  p->groups = capture_count + 1;

  uint32_t name_count = 0, entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(re, PCRE2_INFO_NAMECOUNT, &name_count);
  pcre2_pattern_info(re, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(re, PCRE2_INFO_NAMETABLE, &table);
  for (uint32_t k = 0; k < name_count; ++k) {
    PCRE2_SPTR entry = table + static_cast<std::size_t>(k) * entry_size;
    // Each fixed-size entry starts with the group number in two bytes, high byte first, followed
    // by the zero-terminated name. Bytes 1 and 2 give (1 << 8) | 2 = 258.
    const std::size_t group = (static_cast<std::size_t>(entry[0]) << 8) | entry[1];
    p->names.emplace(reinterpret_cast<const char*>(entry + 2), group);
  }
  return Regex(std::move(p));
}

// Makes a pattern that matches `literal` itself: "a.b" becomes "a\.b". Space and # are included
// because extended mode would otherwise drop them or start a comment, and - because it forms
// ranges inside a class.
std::string Regex::escape(std::string_view literal) {
  std::string out;
  out.reserve(literal.size() + 8);
  for (char c : literal) {
    switch (c) {
      case '\\': case '.': case '+': case '*': case '?': case '(': case ')': case '|':
      case '[': case ']': case '{': case '}': case '^': case '$': case '#': case '&':
      case '-': case '~': case ' ':
        out.push_back('\\');
        out.push_back(c);
        break;
      case '\0':
        out.append("\\x{0}");
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

const std::string& Regex::pattern() const { return program_->pattern; }
std::size_t Regex::group_count() const { return program_->groups; }

std::optional<std::size_t> Regex::group_index(std::string_view name) const {
  auto it = program_->names.find(name);
  if (it == program_->names.end()) return std::nullopt;
  return it->second;
}

bool Regex::is_match(std::string_view text) const {
  MatchData md(*program_);
  return run(*program_, text, 0, md);
}

std::optional<Span> Regex::find(std::string_view text, std::size_t start) const {
  MatchData md(*program_);
  if (!run(*program_, text, start, md)) return std::nullopt;
  return whole_span(md);
}

std::optional<Captures> Regex::captures(std::string_view text, std::size_t start) const {
  MatchData md(*program_);
  if (!run(*program_, text, start, md)) return std::nullopt;
  return build_captures(text, groups_of(*program_, md), program_);
}

std::vector<Span> Regex::find_all(std::string_view text) const {
  std::vector<Span> out;
  for_each_match(*program_, text, [&](const MatchData& md) {
    out.push_back(whole_span(md));
    return true;
  });
  return out;
}

std::size_t Regex::count(std::string_view text) const {
  std::size_t n = 0;
  for_each_match(*program_, text, [&](const MatchData&) {
    ++n;
    return true;
  });
  return n;
}

std::vector<Captures> Regex::captures_all(std::string_view text) const {
  std::vector<Captures> out;
  for_each_match(*program_, text, [&](const MatchData& md) {
    Captures c = build_captures(text, groups_of(*program_, md), program_);
    out.push_back(std::move(c));
    return true;
  });
  return out;
}

// Appends `tmpl` to `out` with its references filled in: $name, $1, ${name} and ${1}, with $$ for
// a dollar sign. A reference to an unknown or unmatched group adds nothing.
void Regex::expand(const Captures& caps, std::string_view tmpl, std::string& out) {
  auto is_name_char = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  auto append_ref = [&](std::string_view ref) {
    bool numeric = !ref.empty();
    for (char c : ref) numeric = numeric && c >= '0' && c <= '9';
    std::optional<std::string_view> v;
    // Nine digits fit in any unsigned long, so the conversion cannot throw for being out of range.
    if (numeric) {
      // A number too long to be a group index names no group.
      if (ref.size() <= 9) v = caps.get(static_cast<std::size_t>(std::stoul(std::string(ref))));
    } else {
      v = caps.name(ref);
    }
    if (v) out.append(*v);
  };
  std::size_t i = 0;
  while (i < tmpl.size()) {
    const char c = tmpl[i];
    if (c != '$' || i + 1 >= tmpl.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    const char next = tmpl[i + 1];
    if (next == '$') {
      out.push_back('$');
      i += 2;
      continue;
    }
    if (next == '{') {
      const std::size_t close = tmpl.find('}', i + 2);
      // With no closing brace the dollar sign is kept as text, and the rest is read on from the
      // brace as ordinary characters.
      if (close == std::string_view::npos) {
        out.push_back('$');
        ++i;
        continue;
      }
      append_ref(tmpl.substr(i + 2, close - (i + 2)));
      i = close + 1;
      continue;
    }
    // The longest run of name characters is taken, so "$1a" asks for a group named "1a"; "${1}a"
    // is the way to put an "a" after group 1.
    std::size_t j = i + 1;
    while (j < tmpl.size() && is_name_char(tmpl[j])) ++j;
    if (j == i + 1) {
      out.push_back('$');
      ++i;
      continue;
    }
    append_ref(tmpl.substr(i + 1, j - (i + 1)));
    i = j;
  }
}

std::string Regex::replace_all_with(std::string_view text,
                                    const std::function<std::string(const Captures&)>& fn) const {
  std::string out;
  out.reserve(text.size());
  // End of the last match copied past; the text from here to the next match is carried over
  // unchanged. Replacing \d+ by "#" in "a1b22" appends "a", "#", "b", "#", with `copied` going 0,
  // 2, 5. Replacement text goes straight to `out` and is not searched again.
  std::size_t copied = 0;
  for_each_match(*program_, text, [&](const MatchData& md) {
    Captures c = build_captures(text, groups_of(*program_, md), program_);
    const Span m = c.whole();
    out.append(text.substr(copied, m.start - copied));
    out.append(fn(c));
    copied = m.end;
    return true;
  });
  out.append(text.substr(copied));
  return out;
}

std::string Regex::replace_all(std::string_view text, std::string_view tmpl) const {
  if (tmpl.find('$') == std::string_view::npos) {
    // A template without references is the same text for every match: no
    // groups need to be gathered.
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for_each_match(*program_, text, [&](const MatchData& md) {
      const Span m = whole_span(md);
      out.append(text.substr(copied, m.start - copied));
      out.append(tmpl);
      copied = m.end;
      return true;
    });
    out.append(text.substr(copied));
    return out;
  }
  return replace_all_with(text, [&](const Captures& c) {
    std::string piece;
    expand(c, tmpl, piece);
    return piece;
  });
}

// Searches once from the beginning and returns a copy of the text when nothing matches.
std::string Regex::replace_first(std::string_view text, std::string_view tmpl) const {
  auto c = captures(text);
  if (!c) return std::string(text);
  const Span m = c->whole();
  std::string out(text.substr(0, m.start));
  expand(*c, tmpl, out);
  out.append(text.substr(m.end));
  return out;
}

}  // namespace platform::regex
