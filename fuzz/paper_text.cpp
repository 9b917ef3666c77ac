// The front-matter rules over the text of a first page: no text may crash
// them, page 1 loses at most one line to its suggested header (and every
// other line stays, in order), and dropping a review copy's line numbers or
// joining broken words never makes a text longer.

#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/text.h"
#include "utils/hyphenation.h"
#include "utils/paper_extract/abstract_extract.h"
#include "utils/paper_extract/header_meta.h"
#include "utils/paper_extract/title.h"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz_support::text(data, size));
  namespace pe = utils::paper_extract;
  (void)pe::title::extract_title(text);
  (void)pe::abstract_extract::find_abstract(text);

  const pe::header_meta::PdfSuggestedHeader header = pe::header_meta::extract_pdf_suggested_metadata(text);
  const std::string kept = pe::header_meta::strip_matching_header_lines(text, header);
  const std::vector<std::string_view> before = platform::text::split_lines(text);
  const std::vector<std::string_view> after = platform::text::split_lines(kept);
  check(after.size() + 1 >= before.size() && after.size() <= before.size(), "page 1 lost more than its byline");
  std::size_t j = 0;
  for (std::size_t i = 0; i < before.size() && j < after.size(); ++i)
    if (before[i] == after[j]) ++j;
  check(j == after.size(), "a kept line changed or moved");

  check(pe::abstract_extract::strip_review_line_numbers(text).size() <= text.size(), "line numbers added text");
  check(pe::abstract_extract::rejoin_inline_hyphens(text, text).size() <= text.size(), "joining added text");
  utils::hyphenation::Vocabulary v;
  v.add_text(text);
  (void)v.decide("multi", "way");
  return 0;
}
