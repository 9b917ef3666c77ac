// Figure manifests as read from a folder: any text is read or refused
// without a crash, and what reads writes back to a text that reads equal.

#include <string>

#include "fuzz_support.h"
#include "utils/pdf_figures.h"

namespace pf = utils::pdf_figures;
using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto m = pf::parse_manifest(fuzz_support::text(data, size));
  if (!m) return 0;
  const std::string written = pf::manifest_json(m.value());
  auto again = pf::parse_manifest(written);
  check(again.ok(), "a written manifest that does not read");
  check(pf::manifest_json(again.value()) == written, "a manifest that does not read back equal");
  return 0;
}
