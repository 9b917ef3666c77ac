#pragma once
// Scoring a paper's title and abstract against the ones written for it: the
// words compared after white-space normalisation (exact) and as a token F1
// (near), and the title and abstract the library import chooses for a PDF
// (the library page texts, page 1's title by font size, the document
// information and the second plain extraction; the cover OCR is left out,
// the import asks it only when no title is plausible).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/import/import.h"
#include "pdf_corpus.h"
#include "pdf_import/hybrid.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "utils/paper_extract/title.h"

namespace bench_scores {

// Words of a text: lower-cased runs of letters and digits, composed.
inline std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  std::string composed = platform::unicode::nfc(text);
  for (platform::text::CodePoint c : platform::text::CodePoints(composed)) {
    if (platform::unicode::is_alphanumeric(c.cp)) {
      platform::unicode::append_lower(cur, c.cp);
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// White space collapsed, composed.
inline std::string normalized(std::string_view text) {
  return platform::unicode::join_words(platform::unicode::nfc(text));
}

inline double token_f1(std::string_view got, std::string_view want) {
  auto g = tokens(got), w = tokens(want);
  if (g.empty() || w.empty()) return g.empty() && w.empty() ? 1.0 : 0.0;
  double common = static_cast<double>(bench_pdf::common_words(g, w));
  double precision = common / static_cast<double>(g.size()), recall = common / static_cast<double>(w.size());
  return common == 0 ? 0.0 : 2 * precision * recall / (precision + recall);
}

// Exact after white-space normalisation, near at a token F1 of 0.9 or more.
struct Score {
  std::size_t n = 0, exact = 0, near = 0;
  double f1 = 0;
  void add(const std::optional<std::string>& got, const std::string& want) {
    ++n;
    const double f = got ? token_f1(*got, want) : 0.0;
    exact += got && normalized(*got) == normalized(want);
    near += f >= 0.9;
    f1 += f;
  }
  double exact_rate() const { return n ? static_cast<double>(exact) / static_cast<double>(n) : 0; }
  double near_rate() const { return n ? static_cast<double>(near) / static_cast<double>(n) : 0; }
  double mean_f1() const { return n ? f1 / static_cast<double>(n) : 0; }
};

inline std::string clip(std::string_view s, std::size_t chars) {
  std::size_t cut = platform::text::prefix_bytes(s, chars);
  return std::string(s.substr(0, cut)) + (cut < s.size() ? "…" : "");
}

struct Chosen {
  std::optional<std::string> text_title;  // extract_title of the library text alone
  std::optional<std::string> page_title;  // page 1's title by font size
  std::string title;                      // the title the import stores
  std::optional<std::string> abstract;
};

// The import's own choice of title and abstract for the PDF at `path`.
inline Chosen choose_as_import(const std::string& path, std::size_t index) {
  namespace import = library::import;
  auto texts = pdf_import::hybrid::extract_library_pages(path);
  std::vector<std::string> pages = texts.ok() ? std::move(texts.value().pages) : std::vector<std::string>{};
  std::string full;
  for (std::size_t i = 0; i < pages.size(); ++i) full += (i ? "\n\n" : "") + pages[i];
  import::TitleSources sources;
  if (texts.ok()) sources.page_title = texts.value().first_page_title;
  sources.embedded_title = [&] { return import::timed_embedded_title(path); };
  sources.plain_page_texts = [&] { return import::timed_plain_page_texts(path); };
  sources.cover_ocr = [] { return import::TimedStep<std::string>(platform::err("no cover OCR in this measurement")); };
  import::TitleChoice choice = import::choose_title_and_abstract(path, index, pages, full, sources);
  return Chosen{utils::paper_extract::title::extract_title(full), sources.page_title, std::move(choice.title),
                std::move(choice.abstract)};
}

}  // namespace bench_scores
