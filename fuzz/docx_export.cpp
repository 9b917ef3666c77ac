// Blocks the front end sends, on their way into a Word file: no JSON may
// crash the export, and what it builds is a package every part of which
// reads back.
//
// Checks on each input that decodes as blocks:
// - the export answers a package or one of its own refusals (no content, a
//   formula it cannot convert);
// - the package opens with the archive reader, holds the document part, and
//   every XML part is well-formed XML with characters XML allows, whatever
//   the text, links, bookmarks and formulas held.

#include <string>
#include <vector>

#include "docx/export.h"
#include "fuzz_support.h"
#include "platform/image_codec.h"
#include "platform/json.h"
#include "platform/xml.h"
#include "platform/zip.h"

using fuzz_support::check;

namespace {

// Every image of the document: a small picture, so that picture blocks are
// embedded; the path "assets/missing.png" is not found.
platform::Result<std::string> read_asset(std::string_view, std::string_view path) {
  if (path == "assets/missing.png") return platform::err("Failed to read asset: missing");
  static const std::string png = [] {
    const std::uint8_t px[8] = {255, 0, 0, 255, 0, 0, 255, 128};
    return platform::image::encode_png({px, 2, 1}).value();
  }();
  return png;
}

bool is_refusal(const std::string& error) {
  return error == "No content to export" || error.starts_with("Cannot safely export display equation: ") ||
         error.starts_with("Cannot safely export inline equation: ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto json = platform::json::parse(fuzz_support::text(data, size));
  if (!json) return 0;
  auto blocks = platform::json::decode<std::vector<docx::DocxExportBlock>>(*json);
  if (!blocks) return 0;
  auto built = docx::build_docx(std::string("d"), *blocks, read_asset);
  if (!built) {
    check(is_refusal(built.error()), "the export failed in a way it does not refuse");
    return 0;
  }
  auto archive = platform::zip::Reader::open_bytes(std::move(built).value());
  check(archive.ok(), "the package is not an archive");
  check(archive->find("word/document.xml").has_value(), "the package has no document part");
  for (std::size_t i = 0; i < archive->entries().size(); ++i) {
    const std::string& name = archive->entries()[i].name;
    if (!name.ends_with(".xml") && !name.ends_with(".rels")) continue;
    auto bytes = archive->read(i, std::uint64_t{1} << 32);
    check(bytes.ok(), "a part of the package does not read");
    auto doc = platform::xml::parse(*bytes);
    check(doc.ok(), "a part of the package is not well-formed XML");
  }
  return 0;
}
