// The engine's log as the preview compile reads it: any bytes, with the
// compiled source after a NUL, must be summarised without a crash, and a
// log of valid UTF-8 gives messages of valid UTF-8 (no cut character).

#include <string>

#include "latex/failure.h"
#include "fuzz_support.h"
#include "platform/text.h"

namespace fl = latex::failure;
using fuzz_support::check;

namespace {

std::string read_all(std::string_view log, std::string_view source) {
  std::string out = fl::summarize_tectonic_failure_log(log);
  out += fl::log_copy_text(log);
  out += fl::first_attempt_font_message(log);
  out += fl::background_failure_message(log);
  out += fl::retry_font_message(log);
  out += fl::latex_undefined_cs_hint(log).value_or("");
  out += fl::latex_error_line_context(log, source).value_or("");
  (void)fl::tectonic_log_indicates_font_lookup_failure(log);
  (void)fl::missing_glyph_count(log);
  (void)fl::names_undefined_control_sequence(log);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [log, source] = fuzz_support::split_at_nul(fuzz_support::text(data, size));
  read_all(log, source);
  const std::string valid_log = platform::text::utf8_lossy(log);
  const std::string valid_source = platform::text::utf8_lossy(source);
  check(platform::text::is_valid_utf8(read_all(valid_log, valid_source)), "a message cut a character");
  return 0;
}
