#pragma once
// Helpers of the DOCX export tests: blocks from JSON, the body of the built
// document part before patching, pictures made in memory, and the parts of
// a finished package.

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "docx/export.h"
#include "platform/image_codec.h"
#include "platform/json.h"
#include "platform/zip.h"

namespace docx_fixture {

// A document with a block of every kind: a title, a heading, inline and
// display formulas, both lists, a table with a header row, a picture with
// its caption (assets/pic.png of document "doc1"), a citation and its
// bibliography.
inline constexpr const char* kDocument = R"([
  {"type":"paragraph","runs":[{"text":"A Study"}],"wordStyle":"Title"},
  {"type":"heading","level":1,"runs":[{"text":"Methods"}]},
  {"type":"paragraph","runs":[{"text":"We fit "},{"mathLatex":"y = ax + b"},{"text":" to the data."}],"align":"justify"},
  {"type":"paragraph","runs":[{"mathLatex":"\\int_0^1 f(x)\\,dx","mathDisplay":true}]},
  {"type":"bulletList","items":[{"runs":[{"text":"first point"}]},{"runs":[{"text":"second point"}]}]},
  {"type":"orderedList","items":[{"runs":[{"text":"step one"}]},{"runs":[{"text":"step two"}]}]},
  {"type":"table","headerRows":1,"rows":[{"cells":[[{"text":"Name"}],[{"text":"Value"}]]},
                                       {"cells":[[{"text":"alpha"}],[{"text":"0.5"}]]}]},
  {"type":"image","relativePath":"assets/pic.png","caption":"Figure 1"},
  {"type":"paragraph","runs":[{"text":"As shown in "},{"text":"[1]","anchor":"ref-smith"},{"text":"."}]},
  {"type":"bibliography","title":"References","entries":[
    {"key":"smith","label":"","bookmark":"ref-smith","runs":[{"text":"Smith, J. (2020). A paper."}]}]}
])";

inline std::vector<docx::DocxExportBlock> blocks(const std::string& json) {
  auto v = platform::json::parse(json);
  if (!v) throw std::runtime_error("bad test JSON: " + json);
  auto b = platform::json::decode<std::vector<docx::DocxExportBlock>>(*v);
  if (!b) throw std::runtime_error("blocks: " + b.error());
  return std::move(b).value();
}

// Images by relative path; any other path is not found.
struct FakeAssets {
  std::map<std::string, std::string> files;
  docx::AssetReader reader() const {
    return [this](std::string_view, std::string_view path) -> platform::Result<std::string> {
      auto it = files.find(std::string(path));
      if (it == files.end()) return platform::err("Failed to read asset: No such file or directory (os error 2)");
      return it->second;
    };
  }
};

inline docx::ConvertedDocument convert(const std::string& json, const FakeAssets& assets = {},
                                                 std::optional<std::string> document_id = "d1") {
  return docx::convert_blocks(document_id, blocks(json), assets.reader(), "");
}

// The document part of the converted blocks, before patching.
inline std::string document_part(docx::ConvertedDocument converted) {
  auto pkg = docx::builder::build_package(std::move(converted.document), "2024-01-02T03:04:05Z");
  return pkg.find(docx::builder::kDocumentPartName)->bytes;
}

// What the body holds before its section properties.
inline std::string body_of(const std::string& part) {
  const auto start = part.find("<w:body>");
  const auto end = part.find("<w:sectPr>");
  if (start == std::string::npos || end == std::string::npos) return "no body in " + part;
  return part.substr(start + 8, end - start - 8);
}

inline std::string body(const std::string& json, const FakeAssets& assets = {},
                        std::optional<std::string> document_id = "d1") {
  return body_of(document_part(convert(json, assets, std::move(document_id))));
}

// A PNG of that size, each pixel its own colour.
inline std::string png(std::uint32_t width, std::uint32_t height) {
  platform::image::RgbaImage img;
  img.width = width;
  img.height = height;
  img.pixels.resize(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(i * 7);
  return platform::image::encode_png(platform::image::view_of(img)).value();
}

// Every entry of an archive by name, in order.
inline std::vector<std::pair<std::string, std::string>> entries(const std::string& archive) {
  auto r = platform::zip::Reader::open_bytes(archive);
  if (!r) throw std::runtime_error("not an archive: " + r.error());
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t i = 0; i < r->entries().size(); ++i) {
    out.emplace_back(r->entries()[i].name, r->read(i, 1 << 30).value());
  }
  return out;
}

inline std::string entry(const std::string& archive, const std::string& name) {
  for (auto& [n, bytes] : entries(archive))
    if (n == name) return bytes;
  throw std::runtime_error("no entry " + name);
}

inline std::string r(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }

}  // namespace docx_fixture
