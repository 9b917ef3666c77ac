// Formulas read from Word files: Office Math elements and the MathML of
// formula objects. No document may crash either conversion, and both write
// valid UTF-8.
//
// Checks on each input:
// - a document that reads converts as Office Math and as MathML, both to
//   valid UTF-8 (the reader's depth limit bounds the walks);
// - the input taken as a picture description gives MathML that is valid
//   UTF-8 whenever the input is.

#include <string>

#include "docx/mathml_import.h"
#include "docx/omml_import.h"
#include "fuzz_support.h"
#include "platform/text.h"
#include "platform/xml.h"

using fuzz_support::check;
using platform::text::is_valid_utf8;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz_support::text(data, size);
  if (auto doc = platform::xml::parse(input)) {
    check(is_valid_utf8(docx::omml_import::omml_root_to_latex(doc->root)), "Office Math wrote invalid UTF-8");
    check(is_valid_utf8(docx::mathml_import::mathml_node_to_latex(doc->root)), "MathML wrote invalid UTF-8");
  }
  if (auto mathml = docx::mathml_import::mathml_from_docpr_descr(input))
    check(!is_valid_utf8(input) || is_valid_utf8(*mathml), "a description gave invalid UTF-8");
  return 0;
}
