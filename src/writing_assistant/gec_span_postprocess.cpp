#include "writing_assistant/gec_span_postprocess.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "platform/json.h"
#include "platform/regex.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "writing_assistant/offsets.h"
#include "writing_assistant/text_classes.h"

namespace writing_assistant::gec_span_postprocess {

namespace {

namespace text = platform::text;
namespace unicode = platform::unicode;
using platform::regex::Regex;

// Changes closer than this (in UTF-16 units) with nothing alphanumeric
// between them are one change for the editor.
constexpr std::size_t kJoinDistance = 30;
// A term must be this long (in characters) to count as repeated.
constexpr std::size_t kRepeatedTermChars = 5;

const Regex& citation_trail() {
  static const Regex re =
      Regex::compile(R"((?s)(?:(?:,\s*)|\s+|\.(?:\s*)?)?(\[[0-9]+(?:-[0-9]+)?[a-zA-Z]?\])\s*$)").value();
  return re;
}

const Regex& citation_lead() {
  static const Regex re = Regex::compile(R"((?s)^\s*(\[[0-9]+(?:-[0-9]+)?[a-zA-Z]?\])(\s*,\s*)?)").value();
  return re;
}

struct CitationMatch {
  std::size_t start, end;     // of the whole match
  std::string_view citation;  // group 1
};

std::optional<CitationMatch> find_citation(const Regex& re, std::string_view s) {
  auto caps = re.captures(s);
  if (!caps) return std::nullopt;
  return CitationMatch{caps->whole().start, caps->whole().end, *caps->get(1)};
}

bool is_whitespace(char32_t c) { return text::is_unicode_whitespace(c); }

// Takes bracketed citations off both ends of the source text, and off the
// replacement where it carries the same citation.
void peel_citations(std::string_view& o, std::string_view& r) {
  for (;;) {
    if (auto mo = find_citation(citation_trail(), o)) {
      auto mr = find_citation(citation_trail(), r);
      o = o.substr(0, mo->start);
      if (mr && mr->citation == mo->citation) r = r.substr(0, mr->start);
      continue;
    }
    if (auto mo = find_citation(citation_lead(), o)) {
      auto mr = find_citation(citation_lead(), r);
      o = o.substr(mo->end);
      if (mr && mr->citation == mo->citation) r = r.substr(mr->end);
      continue;
    }
    return;
  }
}

bool all_capitals(std::string_view t) {
  std::size_t letters = 0;
  for (text::CodePoint c : text::CodePoints(t)) {
    if (!unicode::is_alphabetic(c.cp)) continue;
    if (!unicode::is_uppercase(c.cp)) return false;
    ++letters;
  }
  return letters >= 2;
}

bool looks_like_number(std::string_view t) {
  if (t.empty() || t[0] < '0' || t[0] > '9') return false;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || c == '%' || c == ',' || c == '.' || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

bool is_abbreviation(std::string_view t) {
  static constexpr std::array<std::string_view, 8> kAbbreviations = {"vs.", "cf.", "e.g.", "i.e.",
                                                                     "etc.", "viz.", "et al", "et al."};
  const std::string lower = unicode::to_lower_in_context(t);
  for (std::string_view a : kAbbreviations)
    if (lower == a) return true;
  return false;
}

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Letters, apostrophes and hyphens only, with at least one letter and no
// white space: a misspelt word rather than a grammar change.
bool is_spelling(std::string_view t) {
  if (t.empty() || !text_classes::any_of(t, unicode::is_alphabetic)) return false;
  return text_classes::all_of(t, [](char32_t c) {
    return unicode::is_alphabetic(c) || c == '\'' || c == 0x2019 || c == '-';
  });
}

// Ends the text before a word as a sentence ends (after trailing space).
bool ends_sentence(std::string_view before) {
  const std::string_view trimmed = text::trim_end(before);
  if (trimmed.empty()) return true;
  switch (text::last_char(trimmed)) {
    case '.': case '!': case '?': case ':': case ';': case 0x3002: case 0xFF01: case 0xFF1F:
      return true;
    default:
      return false;
  }
}

// How often each of the paragraph's Unicode words occurs, lower-cased,
// counted on first use: a lookup per change, not a pass over the paragraph.
class ParagraphWords {
 public:
  explicit ParagraphWords(std::string_view paragraph) : paragraph_(paragraph) {}
  std::size_t count(const std::string& lower_word, std::size_t stop_at) {
    if (!counts_) {
      counts_.emplace();
      for (std::string_view w : unicode::unicode_words(paragraph_)) ++(*counts_)[unicode::to_lower_in_context(w)];
    }
    auto it = counts_->find(lower_word);
    return it == counts_->end() ? 0 : std::min(it->second, stop_at);
  }

 private:
  std::string_view paragraph_;
  std::optional<std::unordered_map<std::string, std::size_t>> counts_;
};

bool repeated_term(ParagraphWords& words, std::string_view t) {
  return text::char_count(t) >= kRepeatedTermChars && words.count(unicode::to_lower_in_context(t), 2) >= 2;
}

}  // namespace

void write_json(std::string& out, const GrammarSpanJson& span) {
  platform::json::ObjectWriter(out)
      .field("start", span.start)
      .field("end", span.end)
      .field("severity", span.severity)
      .nullable("message", span.message)
      .nullable("ruleId", span.rule_id)
      .nullable("replacement", span.replacement)
      .end();
}

bool is_single_lexical_token(std::string_view text_in) {
  const std::string_view t = text::trim(text_in);
  if (t.empty()) return false;
  return text_classes::all_of(t, [](char32_t c) {
    return unicode::is_alphanumeric(c) || c == '\'' || c == 0x2019 || c == '-' || c == '.' || c == '/';
  });
}

bool is_likely_domain_term(std::string_view word, std::string_view before) {
  bool lower = false, inner_capital = false, non_ascii_letter = false;
  std::size_t i = 0;
  for (text::CodePoint c : text::CodePoints(word)) {
    if (unicode::is_lowercase(c.cp)) lower = true;
    if (i > 0 && unicode::is_uppercase(c.cp)) inner_capital = true;
    if (c.cp >= 0x80 && unicode::is_alphabetic(c.cp)) non_ascii_letter = true;
    ++i;
  }
  if ((lower && inner_capital) || non_ascii_letter) return true;
  // A capitalised word inside a sentence is taken for a name.
  return !word.empty() && unicode::is_uppercase(text::first_char(word)) && !ends_sentence(before);
}

bool token_occurrences_case_insensitive(std::string_view paragraph, std::string_view word) {
  ParagraphWords words(paragraph);
  return words.count(unicode::to_lower_in_context(word), 2) >= 2;
}

// The paragraph's changes, joined where they stand close together with
// nothing alphanumeric between (a group is final once a change comes that
// does not join it), and each group made an editor span or dropped.
struct GrammarSpanBuilder::State {
  std::string_view paragraph;
  offsets::Utf16Index index;
  ParagraphWords words;
  std::vector<GrammarSpanJson> closed;  // the spans of the final groups
  std::optional<GecUiSpan> open;        // the group that the next change may join

  explicit State(std::string_view p) : paragraph(p), index(p), words(p) {}

  std::string_view between(std::size_t from, std::size_t to) const {
    if (to <= from) return {};
    auto r = index.utf16_to_byte_range(from, to);
    return r ? paragraph.substr(r->first, r->second - r->first) : std::string_view();
  }

  void add(GecUiSpan next) {
    if (!open) {
      open = std::move(next);
      return;
    }
    GecUiSpan& group = *open;
    const bool overlaps = next.start <= group.end;
    const std::size_t gap = overlaps ? 0 : next.start - group.end;
    const std::string_view gap_text = between(group.end, next.start);
    if (gap <= kJoinDistance && (overlaps || !text_classes::any_of(gap_text, unicode::is_alphanumeric))) {
      group.replacement.append(gap_text);
      group.replacement += next.replacement;
      group.end = next.end;
      return;
    }
    if (auto span = editor_span(group)) closed.push_back(std::move(*span));
    open = std::move(next);
  }

  // The editor's span of one group, or nothing when a filter drops it.
  std::optional<GrammarSpanJson> editor_span(const GecUiSpan& span) {
    auto range = index.utf16_to_byte_range(span.start, span.end);
    if (!range || range->first == range->second) return std::nullopt;
    std::string_view o = paragraph.substr(range->first, range->second - range->first);
    std::string_view r = span.replacement;
    peel_citations(o, r);
    if (text::trim(o).empty() || o == r) return std::nullopt;
    const std::size_t o_start = static_cast<std::size_t>(o.data() - paragraph.data());
    auto units = index.byte_range_to_utf16(o_start, o_start + o.size());
    if (!units) return std::nullopt;

    const std::string_view t = text::trim(o);
    if (all_capitals(t) || looks_like_number(t) || is_abbreviation(t)) return std::nullopt;
    if (o.size() == r.size() && text::equals_ignore_ascii_case(o, r)) return std::nullopt;  // case only
    const std::string_view r_trimmed = text::trim(r);
    if (!r_trimmed.empty() && is_single_lexical_token(t) && is_single_lexical_token(r_trimmed)) {
      const bool code = text_classes::any_of(t, unicode::is_alphabetic) && text_classes::any_of(t, is_ascii_digit);
      if (code || is_likely_domain_term(t, paragraph.substr(0, o_start)) || repeated_term(words, t))
        return std::nullopt;
    }

    GrammarSpanJson out_span;
    out_span.start = units->first;
    out_span.end = units->second;
    const bool spelling = !text_classes::any_of(t, is_whitespace) && is_spelling(t);
    out_span.severity = spelling ? "error" : "warning";
    out_span.message = spelling ? "Spelling" : "Grammar";
    out_span.rule_id = "gec.t5";
    out_span.replacement = std::string(r);
    return out_span;
  }
};

GrammarSpanBuilder::GrammarSpanBuilder(std::string_view paragraph) : state_(std::make_unique<State>(paragraph)) {}
GrammarSpanBuilder::~GrammarSpanBuilder() = default;

void GrammarSpanBuilder::add(GecUiSpan span) { state_->add(std::move(span)); }

std::vector<GrammarSpanJson> GrammarSpanBuilder::spans() {
  std::vector<GrammarSpanJson> out = state_->closed;
  if (state_->open)
    if (auto span = state_->editor_span(*state_->open)) out.push_back(std::move(*span));
  return out;
}

std::vector<GrammarSpanJson> grammar_spans_from_ui_spans(std::string_view paragraph,
                                                         const std::vector<GecUiSpan>& spans) {
  // Every progress event comes here; most sentences add no span.
  if (spans.empty()) return {};
  GrammarSpanBuilder builder(paragraph);
  for (const GecUiSpan& span : spans) builder.add(span);
  return builder.spans();
}

}  // namespace writing_assistant::gec_span_postprocess
