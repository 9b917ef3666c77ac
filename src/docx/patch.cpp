#include "docx/patch.h"

#include <map>
#include <optional>
#include <unordered_map>

#include "docx/xml_text.h"
#include "platform/text.h"
#include "utils/latex_omml.h"

namespace docx {

namespace {

using platform::err;
using platform::Result;

constexpr std::string_view kInlineMathOpen =
    "<m:oMath xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\">";
constexpr std::string_view kInlineMathClose = "</m:oMath>";
constexpr std::string_view kPlaceholderStart = "[[VORELLE_";
constexpr std::size_t kMaxPlaceholderLength = 128;
constexpr std::string_view kHeaderRowProps = "<w:trPr><w:tblHeader /></w:trPr>";  // 32 characters
constexpr std::string_view kHeaderFlag = "<w:tblHeader />";                        // 15 characters

// Elements around a formula in the document part at the deepest: document,
// body, table, row, cell, paragraph.
constexpr int kFormulaContextDepth = 6;
// The most elements an XML reader nests (libxml2's default, which our own
// import keeps); a formula nested deeper would make the whole part
// unreadable.
constexpr int kMaxXmlDepth = 256;

std::string placeholder(std::string_view kind, const std::string& token, std::size_t index) {
  std::string p = "[[VORELLE_";
  p += kind;
  p += ':';
  if (!token.empty()) {
    p += token;
    p += ':';
  }
  p += std::to_string(index);
  p += "]]";
  return p;
}

// The run (start, end) around a placeholder found at `at`: from the last
// "<w:r" before it that does not begin "<w:rPr", to the end of the first
// "</w:r>" at or after its last character.
struct Span {
  std::size_t start = 0, end = 0;
};

Result<Span> run_around(std::string_view text, std::size_t at, std::size_t length) {
  std::size_t from = at;
  std::optional<std::size_t> start;
  while (from > 0) {
    const std::size_t s = text.rfind("<w:r", from - 1);
    if (s == std::string_view::npos) break;
    if (text.compare(s, 6, "<w:rPr") == 0 && s + 6 <= at) {
      from = s;
      continue;
    }
    start = s;
    break;
  }
  if (!start) return err("no <w:r before math placeholder");
  const std::size_t close = text.find("</w:r>", at + length - 1);
  if (close == std::string_view::npos) return err("no </w:r> after math placeholder");
  return Span{*start, close + 6};
}

// How deeply the elements of an XML fragment nest.
int element_depth(std::string_view xml) {
  int depth = 0, deepest = 0;
  for (std::size_t i = xml.find('<'); i != std::string_view::npos; i = xml.find('<', i + 1)) {
    if (i + 1 >= xml.size()) break;
    const char next = xml[i + 1];
    if (next == '/') {
      --depth;
    } else if (next != '?' && next != '!') {
      const std::size_t close = xml.find('>', i);
      if (close == std::string_view::npos) break;
      if (xml[close - 1] != '/') deepest = std::max(deepest, ++depth);
      else deepest = std::max(deepest, depth + 1);
    }
  }
  return deepest;
}

// One formula's Office Math, or the export's message for it.
Result<std::string> convert(const std::string& latex, bool display) {
  // Characters XML forbids would make the part unreadable; they show
  // nothing, so they go before the formula is read.
  const std::string clean = xml_text::without_forbidden(latex);
  std::string omml;
  if (display) {
    auto block = utils::latex_omml::latex_to_omml_display_block(clean);
    if (!block) return err("Cannot safely export display equation: " + block.error());
    omml = std::move(block).value();
  } else {
    auto children = utils::latex_omml::latex_to_omml_children(clean);
    if (!children) return err("Cannot safely export inline equation: " + children.error());
    omml.reserve(kInlineMathOpen.size() + children->size() + kInlineMathClose.size());
    omml.append(kInlineMathOpen).append(*children).append(kInlineMathClose);
  }
  if (element_depth(omml) + kFormulaContextDepth > kMaxXmlDepth) {
    return err(std::string(display ? "Cannot safely export display equation: "
                                   : "Cannot safely export inline equation: ") +
               "formula nesting too deep in formula `" + std::string(platform::text::trim(clean)) + "`");
  }
  return omml;
}

// The formulas in the order they are put in: display ones, then inline
// ones, each from the last index down.
struct Job {
  std::string placeholder;
  const std::string* latex;
  bool display;
};

std::vector<Job> jobs_of(const MathPlaceholders& ph) {
  std::vector<Job> jobs;
  jobs.reserve(ph.display_latex.size() + ph.inline_latex.size());
  for (std::size_t i = ph.display_latex.size(); i-- > 0;)
    jobs.push_back({ph.display_placeholder(i), &ph.display_latex[i], true});
  for (std::size_t i = ph.inline_latex.size(); i-- > 0;)
    jobs.push_back({ph.inline_placeholder(i), &ph.inline_latex[i], false});
  return jobs;
}

// The formulas put in one after another, each replacement searching the
// text as the previous one left it.
Result<std::string> replace_one_by_one(std::string text, const std::vector<Job>& jobs) {
  for (const Job& job : jobs) {
    auto omml = convert(*job.latex, job.display);
    if (!omml) return omml.take_error();
    auto replaced = replace_w_r_placeholder(text, job.placeholder, *omml);
    if (!replaced) return replaced.take_error();
    text = std::move(replaced).value();
  }
  return text;
}

// The same result in one pass over the text: every placeholder's run is
// found in the text as given and all are replaced at once. That gives what
// one replacement after another gives as long as the runs do not overlap,
// every placeholder is found, and no formula's XML holds a placeholder; for
// anything else (never the builder's own output) the answer is nothing and
// the caller replaces one by one.
std::optional<Result<std::string>> replace_in_one_pass(std::string_view text, const std::vector<Job>& jobs) {
  // The first position of each placeholder-like text.
  std::unordered_map<std::string_view, std::size_t> first_at;
  for (std::size_t at = text.find(kPlaceholderStart); at != std::string_view::npos;
       at = text.find(kPlaceholderStart, at + 1)) {
    // Placeholders are short; a longer stretch to the next "]]" is none.
    const std::size_t close = text.substr(0, at + kMaxPlaceholderLength).find("]]", at + kPlaceholderStart.size());
    if (close == std::string_view::npos) continue;
    first_at.emplace(text.substr(at, close + 2 - at), at);
  }
  std::map<std::size_t, std::pair<std::size_t, std::string>> spans;  // start -> (end, replacement)
  for (const Job& job : jobs) {
    auto omml = convert(*job.latex, job.display);
    if (!omml) return Result<std::string>(omml.take_error());
    auto found = first_at.find(job.placeholder);
    if (found == first_at.end()) return std::nullopt;
    auto span = run_around(text, found->second, job.placeholder.size());
    if (!span || omml->find(kPlaceholderStart) != std::string::npos) return std::nullopt;
    auto next = spans.lower_bound(span->start);
    if (next != spans.end() && next->first < span->end) return std::nullopt;
    if (next != spans.begin() && std::prev(next)->second.first > span->start) return std::nullopt;
    spans.emplace(span->start, std::make_pair(span->end, std::move(omml).value()));
  }
  std::string out;
  std::size_t size = text.size();
  for (const auto& [start, s] : spans) size = size - (s.first - start) + s.second.size();
  out.reserve(size);
  std::size_t copied = 0;
  for (const auto& [start, s] : spans) {
    out.append(text.substr(copied, start - copied));
    out += s.second;
    copied = s.first;
  }
  out.append(text.substr(copied));
  return Result<std::string>(std::move(out));
}

}  // namespace

std::string MathPlaceholders::inline_placeholder(std::size_t index) const { return placeholder("MTH", token, index); }

std::string MathPlaceholders::display_placeholder(std::size_t index) const { return placeholder("EQ", token, index); }

Result<std::string> replace_w_r_placeholder(std::string_view text, std::string_view placeholder,
                                            std::string_view replacement) {
  const std::size_t at = text.find(placeholder);
  if (at == std::string_view::npos || placeholder.empty()) {
    return err("missing math placeholder " + std::string(placeholder));
  }
  auto span = run_around(text, at, placeholder.size());
  if (!span) return span.take_error();
  std::string out;
  out.reserve(text.size() - (span->end - span->start) + replacement.size());
  out.append(text.substr(0, span->start)).append(replacement).append(text.substr(span->end));
  return out;
}

Result<std::string> inject_table_header_rows(std::string_view text, const std::vector<std::uint64_t>& counts) {
  // Each mark is an edit of the text as given: `length` characters at `at`
  // replaced by `with`. Every later search lies beyond the edits made so
  // far and no edit writes or removes a tag searched for, so searching the
  // text as given finds what searching the edited text would.
  struct Edit {
    std::size_t at, length;
    std::string_view with;
  };
  std::vector<Edit> edits;
  std::size_t cursor = 0;
  for (std::uint64_t count : counts) {
    const std::size_t table = text.find("<w:tbl>", cursor);
    if (table == std::string_view::npos) return err("missing generated table while adding header rows");
    std::size_t row_cursor = table + 7;
    for (std::uint64_t k = 0; k < count; ++k) {
      const std::size_t end = text.find("</w:tbl>", table);
      if (end == std::string_view::npos) return err("unclosed generated table");
      const std::size_t row = row_cursor <= end ? text.substr(0, end).find("<w:tr>", row_cursor) : std::string_view::npos;
      if (row == std::string_view::npos) return err("missing generated table row while adding header rows");
      const std::size_t after = row + 6;
      const std::size_t row_end = text.substr(0, end).find("</w:tr>", after);
      if (row_end == std::string_view::npos) return err("unclosed generated table row");
      const std::size_t length = row_end - after;
      const std::string_view rest = text.substr(after);
      // The row cursor then stands 32 characters after the tag in the
      // edited text; in the text as given, that is as many characters after
      // the edited ones as the edit left of the 32.
      if (length >= 10 && rest.starts_with("<w:trPr />")) {
        edits.push_back({after, 10, kHeaderRowProps});
        row_cursor = after + 10;
      } else if (length >= 9 && rest.starts_with("<w:trPr/>")) {
        edits.push_back({after, 9, kHeaderRowProps});
        row_cursor = after + 9;
      } else if (length >= 8 && rest.starts_with("<w:trPr>")) {
        edits.push_back({after + 8, 0, kHeaderFlag});
        row_cursor = after + 8 + (32 - 8 - kHeaderFlag.size());
      } else {
        edits.push_back({after, 0, kHeaderRowProps});
        row_cursor = after;
      }
    }
    const std::size_t end = text.find("</w:tbl>", table);
    if (end == std::string_view::npos) return err("unclosed generated table");
    cursor = end + 8;
  }
  std::string out;
  out.reserve(text.size() + edits.size() * kHeaderRowProps.size());
  std::size_t copied = 0;
  for (const Edit& e : edits) {
    out.append(text.substr(copied, e.at - copied)).append(e.with);
    copied = e.at + e.length;
  }
  out.append(text.substr(copied));
  return out;
}

Result<std::string> patch_document_xml(std::string_view bytes, const MathPlaceholders& placeholders,
                                       const std::vector<std::uint64_t>& header_row_counts) {
  if (auto bad = platform::text::utf8_error(bytes)) return err("document.xml not utf-8: " + *bad);
  const std::vector<Job> jobs = jobs_of(placeholders);
  std::string text;
  if (auto fast = replace_in_one_pass(bytes, jobs)) {
    if (!*fast) return fast->take_error();
    text = std::move(*fast).value();
  } else {
    auto slow = replace_one_by_one(std::string(bytes), jobs);
    if (!slow) return slow.take_error();
    text = std::move(slow).value();
  }
  bool any_header = false;
  for (std::uint64_t c : header_row_counts) any_header = any_header || c > 0;
  if (!any_header) return text;
  return inject_table_header_rows(text, header_row_counts);
}

}  // namespace docx
