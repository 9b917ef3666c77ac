// The title and abstract of an imported paper. The text already extracted
// decides when it can; the embedded title, a second plain extraction of the
// pages and an OCR of the cover are asked in that order only while no
// plausible candidate has been found, because each costs a timed PDF job.
//
// Page text has lost its typography, so a byline, a journal's banner or a
// section heading can read as well as the title there. Page 1's own font
// sizes settle it: the title the page sets in its largest display type
// stands over the one the text rules chose, and over an embedded title that
// the page sets smaller.

#include "library/common.h"
#include "library/import/import.h"
#include "platform/text.h"
#include "utils/paper_extract/abstract_extract.h"
#include "utils/paper_extract/metadata.h"
#include "utils/paper_extract/title.h"

namespace library::import {

namespace meta = utils::paper_extract::metadata;

namespace {

template <class T>
std::optional<T> value_of(TimedStep<T> step) {
  if (!step || !step->ok()) return std::nullopt;
  return std::move(step->value());
}

bool plausible_title(const std::optional<std::string>& t) { return t && meta::plausible_paper_title(*t); }

// A plausible abstract, or a shorter one that stood under its own label.
bool plausible_abstract(const std::optional<utils::paper_extract::abstract_extract::FoundAbstract>& a) {
  return a && (meta::plausible_paper_abstract(a->text) || (a->labelled && meta::plausible_labelled_abstract(a->text)));
}

// The file stem of the path when it is UTF-8, else "Document {n}".
std::string fallback_title(const std::string& path, std::size_t index) {
  auto stem = library::common::file_stem_bytes(path);
  if (stem && platform::text::is_valid_utf8(*stem)) return std::string(*stem);
  return "Document " + std::to_string(index + 1);
}

}  // namespace

TitleChoice choose_title_and_abstract(const std::string& path, std::size_t index, const std::vector<std::string>& pages,
                                      const std::string& full_text, const TitleSources& sources) {
  namespace ae = utils::paper_extract::abstract_extract;
  TitleChoice out;
  const std::string fallback = fallback_title(path, index);
  std::optional<std::string> text_title = utils::paper_extract::title::extract_title(full_text);
  const std::optional<ae::FoundAbstract> text_abstract = ae::find_abstract(full_text);

  std::optional<std::string> page_title = sources.page_title;
  if (page_title && !meta::plausible_page_title(*page_title)) page_title.reset();
  if (page_title && !(text_title && meta::compact_alphanumeric(*text_title) == meta::compact_alphanumeric(*page_title)))
    text_title = page_title;

  std::optional<std::string> embedded;
  if (auto got = value_of(sources.embedded_title())) embedded = std::move(*got);
  if (page_title && embedded) {
    // The page's own punctuation for the same words ("kern – Kernel ..."
    // where the document information has a hyphen; the words, their case and
    // their breaks stay the embedded title's, which a text layer can lose);
    // an embedded title the page sets smaller than its title is a banner or
    // a series name, unless it holds the page's title (with a subtitle the
    // page sets smaller).
    const std::string ce = meta::compact_alphanumeric(*embedded), cp = meta::compact_alphanumeric(*page_title);
    if (ce == cp) {
      embedded = page_title;  // the same words as the page sets them
    } else if (ce.find(cp) == std::string::npos) {
      embedded.reset();
    }
  }
  const std::string head = first_pages_text(pages);

  // A confirmed embedded title, or the page's own title, with a plausible
  // title and abstract in the text leaves nothing for a second extraction to
  // add.
  const bool settled =
      plausible_title(text_title) && plausible_abstract(text_abstract) &&
      (page_title || (embedded && (!meta::plausible_paper_title(*embedded) ||
                                   meta::choose_import_title(text_title, embedded, std::nullopt, head, fallback) ==
                                       *embedded)));

  std::optional<std::string> second_first_page, second_title;
  std::optional<ae::FoundAbstract> second_abstract;
  if (!settled) {
    out.second_extraction = true;
    auto plain = value_of(sources.plain_page_texts());
    if (plain && !plain->empty()) {
      second_first_page = std::move(plain->front());
      second_title = utils::paper_extract::title::extract_title(*second_first_page);
      second_abstract = ae::find_abstract(*second_first_page);
    }
  }

  std::optional<std::string> ocr_title;
  if (!page_title && !plausible_title(text_title) && !plausible_title(embedded) && !plausible_title(second_title)) {
    out.cover_ocr = true;
    if (auto ocr = value_of(sources.cover_ocr())) ocr_title = meta::title_from_ocr_cover(*ocr);
  }

  const std::string context = head + "\n" + second_first_page.value_or(std::string());
  // The page's title is already whole: no other extraction's longer reading
  // of it (a byline run on, a banner) replaces it.
  std::optional<std::string> third;
  if (!page_title) third = plausible_title(second_title) ? second_title : ocr_title;
  out.title = meta::choose_import_title(text_title, embedded, third, context, fallback);
  // A title of two words that the page sets in its largest type is no
  // candidate of the choice, and better than the file's name.
  if (page_title && out.title == fallback) out.title = *page_title;

  if (plausible_abstract(text_abstract) && !platform::text::starts_with(text_abstract->text, out.title) &&
      std::string_view(text_abstract->text)
              .substr(0, platform::text::prefix_bytes(text_abstract->text, 500))
              .find("RESEARCH ARTICLE") == std::string_view::npos) {
    out.abstract = text_abstract->text;
  } else if (plausible_abstract(second_abstract)) {
    out.abstract = second_abstract->text;
  }
  return out;
}

}  // namespace library::import
