// The title and abstract of an imported paper. The text already extracted
// decides when it can; the embedded title, a second plain extraction of the
// pages and an OCR of the cover are asked in that order only while no
// plausible candidate has been found, because each costs a timed PDF job.

#include "commands/library/common.h"
#include "commands/pdf/import.h"
#include "platform/text.h"
#include "utils/paper_extract/abstract_extract.h"
#include "utils/paper_extract/metadata.h"
#include "utils/paper_extract/title.h"

namespace commands::pdf::import {

namespace meta = utils::paper_extract::metadata;

namespace {

template <class T>
std::optional<T> value_of(TimedStep<T> step) {
  if (!step || !step->ok()) return std::nullopt;
  return std::move(step->value());
}

bool plausible_title(const std::optional<std::string>& t) { return t && meta::plausible_paper_title(*t); }
bool plausible_abstract(const std::optional<std::string>& a) { return a && meta::plausible_paper_abstract(*a); }

// The file stem of the path when it is UTF-8, else "Document {n}".
std::string fallback_title(const std::string& path, std::size_t index) {
  auto stem = library::common::file_stem_bytes(path);
  if (stem && platform::text::is_valid_utf8(*stem)) return std::string(*stem);
  return "Document " + std::to_string(index + 1);
}

}  // namespace

TitleChoice choose_title_and_abstract(const std::string& path, std::size_t index, const std::vector<std::string>& pages,
                                      const std::string& full_text, const TitleSources& sources) {
  TitleChoice out;
  const std::string fallback = fallback_title(path, index);
  const std::optional<std::string> text_title = utils::paper_extract::title::extract_title(full_text);
  const std::optional<std::string> text_abstract = utils::paper_extract::abstract_extract::extract_abstract(full_text);

  std::optional<std::string> embedded;
  if (auto got = value_of(sources.embedded_title())) embedded = std::move(*got);
  const std::string head = first_pages_text(pages);

  // A confirmed embedded title with a plausible title and abstract in the
  // text leaves nothing for a second extraction to add.
  const bool settled = embedded &&
                       (!meta::plausible_paper_title(*embedded) ||
                        meta::choose_import_title(text_title, embedded, std::nullopt, head, fallback) == *embedded) &&
                       plausible_title(text_title) && plausible_abstract(text_abstract);

  std::optional<std::string> second_first_page, second_title, second_abstract;
  if (!settled) {
    out.second_extraction = true;
    auto plain = value_of(sources.plain_page_texts());
    if (plain && !plain->empty()) {
      second_first_page = std::move(plain->front());
      second_title = utils::paper_extract::title::extract_title(*second_first_page);
      second_abstract = utils::paper_extract::abstract_extract::extract_abstract(*second_first_page);
    }
  }

  std::optional<std::string> ocr_title;
  if (!plausible_title(text_title) && !plausible_title(embedded) && !plausible_title(second_title)) {
    out.cover_ocr = true;
    if (auto ocr = value_of(sources.cover_ocr())) ocr_title = meta::title_from_ocr_cover(*ocr);
  }

  const std::string context = head + "\n" + second_first_page.value_or(std::string());
  const std::optional<std::string>& third = plausible_title(second_title) ? second_title : ocr_title;
  out.title = meta::choose_import_title(text_title, embedded, third, context, fallback);

  if (plausible_abstract(text_abstract) && !platform::text::starts_with(*text_abstract, out.title) &&
      std::string_view(*text_abstract)
              .substr(0, platform::text::prefix_bytes(*text_abstract, 500))
              .find("RESEARCH ARTICLE") == std::string_view::npos) {
    out.abstract = text_abstract;
  } else if (plausible_abstract(second_abstract)) {
    out.abstract = second_abstract;
  }
  return out;
}

}  // namespace commands::pdf::import
