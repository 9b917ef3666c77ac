// config.json as read at every start and every settings call: no text may
// crash the reader, an error always says where the reader stood, and what it
// accepts is written by the settings writer as text that reads back to the
// same settings.

#include <string>
#include <string_view>

#include "settings/config.h"
#include "fuzz_support.h"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = settings::read_config_text(fuzz_support::text(data, size));
  if (!config) {
    check(config.error().find(" at line ") != std::string::npos, "an error without its position");
    return 0;
  }
  auto reread = settings::read_config_text(settings::to_file_text(*config));
  check(reread.ok(), "the written settings do not read back");
  check(*reread == *config, "the written settings read back differently");
  return 0;
}
