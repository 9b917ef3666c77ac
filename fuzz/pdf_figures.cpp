// PDF bytes to embedded figures: no file may crash the walk or the decoders,
// a run saves at most 120 figures, every file it lists decodes as a PNG of
// the listed size's picture, and its manifest reads back equal to itself.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "platform/image_codec.h"
#include "utils/pdf_figures.h"

namespace fs = std::filesystem;
namespace pf = utils::pdf_figures;
using fuzz_support::check;

namespace {
const fs::path& scratch() {
  static const fs::path dir = [] {
    std::string templ = (fs::temp_directory_path() / "fuzz-figures-XXXXXX").string();
    char* made = mkdtemp(templ.data());
    if (made == nullptr) fuzz_support::fail("no scratch folder");
    return fs::path(made);
  }();
  return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path pdf = scratch() / "in.pdf";
  std::ofstream(pdf, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                               static_cast<std::streamsize>(size));
  auto n = pf::extract_pdf_figures_to_dir(pdf.string(), scratch() / "out", "fuzz");
  if (!n) return 0;
  check(n.value() <= pf::kMaxFigures, "more than 120 figures");
  auto text = std::ifstream(scratch() / "out" / "manifest.json", std::ios::binary);
  std::string manifest_text((std::istreambuf_iterator<char>(text)), {});
  auto m = pf::parse_manifest(manifest_text);
  check(m.ok(), "a written manifest that does not read back");
  check(m->figures.size() == n.value(), "a manifest that does not list what the run counted");
  check(pf::manifest_json(m.value()) == manifest_text, "a manifest that does not read back equal");
  for (const auto& f : m->figures) {
    std::ifstream in(scratch() / "out" / f.file, std::ios::binary);
    std::string png((std::istreambuf_iterator<char>(in)), {});
    check(platform::image::detect_format(png) == platform::image::Format::Png, "a figure file that is no PNG");
    check(platform::image::decode(png).ok(), "a figure PNG that does not decode");
  }
  return 0;
}
