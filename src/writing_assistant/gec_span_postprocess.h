#pragma once
// The editor's grammar spans from the surviving changes of a paragraph's
// sentences: close changes joined, bracketed numeric citations kept out,
// changes that are likely wrong for scholarly text dropped (acronyms,
// numbers, abbreviations, codes, names and terms, case-only changes), and
// each of the rest given its kind.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "writing_assistant/diff.h"

namespace writing_assistant::gec_span_postprocess {

using diff::GecUiSpan;

// One span of the editor, offsets in UTF-16 code units of the paragraph.
// JSON: {"start":…,"end":…,"severity":…,"message":…,"ruleId":…,"replacement":…}
// with absent values as null.
struct GrammarSpanJson {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string severity;  // "error" or "warning"
  std::optional<std::string> message;
  std::optional<std::string> rule_id;
  std::optional<std::string> replacement;

  bool operator==(const GrammarSpanJson&) const = default;
};
void write_json(std::string& out, const GrammarSpanJson& span);

// The spans of the paragraph's changes, which come in order of position.
std::vector<GrammarSpanJson> grammar_spans_from_ui_spans(std::string_view paragraph,
                                                         const std::vector<GecUiSpan>& spans);

// The same spans built as the changes come in, in order of position, for a
// check that reports the spans so far after each sentence: the paragraph is
// indexed once, and a change costs its own work, not that of the changes
// before it. The paragraph must outlive the builder.
class GrammarSpanBuilder {
 public:
  explicit GrammarSpanBuilder(std::string_view paragraph);
  ~GrammarSpanBuilder();
  GrammarSpanBuilder(const GrammarSpanBuilder&) = delete;
  GrammarSpanBuilder& operator=(const GrammarSpanBuilder&) = delete;

  void add(GecUiSpan span);
  // grammar_spans_from_ui_spans over every change added so far.
  std::vector<GrammarSpanJson> spans();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The trimmed text is one token: not empty, no white space, only
// alphanumeric characters, apostrophes, hyphen-minus, full stops and solidi.
bool is_single_lexical_token(std::string_view text);

// A word that looks like a term or a name: a capital after its first
// character beside lower-case letters (mRNA), a letter outside ASCII, or a
// capital first letter in the middle of a sentence (`before` is the
// paragraph's text before the word).
bool is_likely_domain_term(std::string_view word, std::string_view before);

// Whether the word occurs at least twice among the paragraph's Unicode words
// (word segments with an alphanumeric character), compared lower-cased.
bool token_occurrences_case_insensitive(std::string_view paragraph, std::string_view word);

}  // namespace writing_assistant::gec_span_postprocess
