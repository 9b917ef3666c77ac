#include "pdf_import/prefilter.h"

#include <algorithm>

#include "pdf_import/text.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace pdf_import::prefilter {

namespace {

using platform::regex::Regex;

// A page at or below this many visible characters is sparse: a mention of a
// figure anywhere in it is enough.
constexpr std::size_t kSparsePageChars = 500;

// The patterns are fixed, so a failure to compile one is a build fault; the
// pattern then matches nothing rather than taking the process down.
class Pattern {
 public:
  explicit Pattern(std::string_view source) : compiled_(Regex::compile(source)) {}
  bool matches(std::string_view text) const { return compiled_.ok() && compiled_->is_match(text); }

 private:
  platform::Result<Regex> compiled_;
};

// The five patterns, compiled together on first use and shared read-only.
struct Patterns {
  // Applied to single trimmed lines, so the anchors mean "the line begins".
  Pattern figure_line_start{R"((?i)^(?:Figure\s+\d+[a-z]?|Fig(?:\.|ure)?\.?\s*\d+[a-z]?|Scheme\s+\d+)\b)"};
  Pattern figure_caption_line{R"((?i)^(?:Fig(?:ure)?\.?\s*\d+[a-z]?|Scheme\s+\d+|Table\s+\d+)\s*[:.)])"};
  // "Figure 3 | Title", the caption style of some journals.
  Pattern nature_figure_caption{R"((?i)^Figure\s+\d+[a-z]?\s*\|)"};
  // Applied to whole page texts.
  Pattern nature_figure_anywhere{R"((?i)Figure\s+\d+[a-z]?\s*\|)"};
  Pattern sparse_page_figure_mention{R"((?i)\b(?:Figure|Fig\.)\s*\d+[a-z]?\b)"};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Calls `fn` with each non-empty line, cut at line feeds (a carriage return
// before one dropped) and trimmed of Unicode white space, until it answers true.
template <class Fn>
bool any_line(std::string_view text, Fn fn) {
  while (true) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = platform::text::trim(line);
    if (!line.empty() && fn(line)) return true;
    if (lf == std::string_view::npos) return false;
    text.remove_prefix(lf + 1);
  }
}

}  // namespace

bool page_has_standalone_figure_caption(std::string_view page_text) {
  return any_line(page_text, [](std::string_view line) {
    return patterns().nature_figure_caption.matches(line) || patterns().figure_caption_line.matches(line);
  });
}

bool page_is_figure_candidate(std::string_view page_text) {
  if (platform::text::trim(page_text).empty()) return true;
  if (page_has_standalone_figure_caption(page_text)) return true;
  if (patterns().nature_figure_anywhere.matches(page_text)) return true;
  if (any_line(page_text, [](std::string_view line) { return patterns().figure_line_start.matches(line); })) return true;
  if (text::non_whitespace_count(page_text) > kSparsePageChars) return false;
  return patterns().sparse_page_figure_mention.matches(page_text);
}

std::vector<std::uint32_t> figure_candidate_pages(const std::vector<std::string>& page_texts,
                                                  const std::vector<std::uint32_t>& hint_pages) {
  std::vector<std::uint32_t> pages;
  for (std::size_t i = 0; i < page_texts.size(); ++i)
    if (page_is_figure_candidate(page_texts[i])) pages.push_back(static_cast<std::uint32_t>(i + 1));
  pages.insert(pages.end(), hint_pages.begin(), hint_pages.end());
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  return pages;
}

}  // namespace pdf_import::prefilter
