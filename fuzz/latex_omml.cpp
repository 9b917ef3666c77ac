// Formulas typed by the user, on their way into a Word file: no text may
// crash the LaTeX to Office Math conversion or run its stack out.
//
// Checks on each input:
// - the inline fragment and the display block succeed and fail together,
//   with the same error;
// - a converted formula of characters XML allows is well-formed XML (unless
//   it nests deeper than the XML reader goes), reads back through the Office
//   Math import as valid UTF-8, and its display block reads back the same.

#include <optional>
#include <string>

#include "docx/omml_import.h"
#include "fuzz_support.h"
#include "platform/text.h"
#include "platform/xml.h"
#include "utils/latex_omml.h"

namespace xml = platform::xml;
using fuzz_support::check;

namespace {

// Valid UTF-8 of characters that XML 1.0 allows in a document.
bool xml_characters_only(std::string_view s) {
  if (!platform::text::is_valid_utf8(s)) return false;
  for (platform::text::CodePoint c : platform::text::CodePoints(s)) {
    const char32_t cp = c.cp;
    if (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') return false;
    if (cp == 0xFFFE || cp == 0xFFFF) return false;
  }
  return true;
}

// The LaTeX the import reads back from an OMML document; absent when the
// document nests deeper than the reader goes.
std::optional<std::string> read_back(const std::string& document) {
  auto doc = xml::parse(document);
  if (!doc) {
    check(doc.error().starts_with("Excessive depth in document"), "a converted formula is not well-formed XML");
    return std::nullopt;
  }
  std::string latex = docx::omml_import::omml_root_to_latex(doc->root);
  check(platform::text::is_valid_utf8(latex), "the import wrote invalid UTF-8");
  return latex;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz_support::text(data, size);
  auto children = utils::latex_omml::latex_to_omml_children(input);
  auto block = utils::latex_omml::latex_to_omml_display_block(input);
  check(children.ok() == block.ok(), "the inline and display conversions disagree");
  if (!children) {
    check(children.error() == block.error(), "the inline and display conversions fail differently");
    return 0;
  }
  if (!xml_characters_only(input)) return 0;
  auto inline_latex = read_back("<m:oMath xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\">" +
                                *children + "</m:oMath>");
  auto display_latex = read_back(*block);
  if (inline_latex && display_latex)
    check(*inline_latex == *display_latex, "the display block reads back differently from the inline formula");
  return 0;
}
