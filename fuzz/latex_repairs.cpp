// The LaTeX source repairs: no text may crash them or make them run away,
// and from valid UTF-8 they make valid UTF-8 (no repair cuts a character).
// The first byte picks the extra fixes of the compiled source.

#include <string>

#include "latex/preview_fix.h"
#include "latex/sanitize.h"
#include "fuzz_support.h"
#include "platform/text.h"

namespace pf = latex::preview_fix;
using fuzz_support::check;

namespace {

// Every repair the two entry points run, and the ones the compile retry adds.
std::string run_all(const std::string& text, bool extra_fixes) {
  std::string out = pf::build_compiled_source(text, extra_fixes);
  out += pf::repair_imported_latex(text).value();
  out += pf::build_compiled_source(pf::ensure_cjk_fonts_aggressive(text), true);
  out += latex::sanitize::replace_unicode_math(text);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool extra_fixes = (data[0] & 1) != 0;
  const std::string raw(fuzz_support::text(data + 1, size - 1));
  run_all(raw, extra_fixes);
  const std::string valid = platform::text::utf8_lossy(raw);
  check(platform::text::is_valid_utf8(run_all(valid, extra_fixes)), "a repair cut a character");
  return 0;
}
