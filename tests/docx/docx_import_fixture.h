#pragma once
// Helpers of the DOCX import tests: WordprocessingML snippets parsed with
// the usual namespaces, document parts around a body, and archives made of
// parts.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "docx/blocks.h"
#include "platform/json.h"
#include "platform/xml.h"
#include "platform/zip.h"
#include "word_parts.h"

namespace docx_import_fixture {

using word_parts::kNamespaces;

// A snippet parsed inside a root that declares the namespaces; the first
// element of the snippet is `element()`.
struct Snippet {
  platform::xml::Document doc;
  explicit Snippet(const std::string& xml) {
    auto d = platform::xml::parse(std::string("<root") + kNamespaces + ">" + xml + "</root>");
    if (!d) throw std::runtime_error("bad snippet: " + d.error() + ": " + xml);
    doc = std::move(d).value();
  }
  const platform::xml::Element& element() const {
    for (const auto& n : doc.root.children)
      if (n.kind == platform::xml::Node::Kind::Element) return *n.element;
    throw std::runtime_error("empty snippet");
  }
};

using word_parts::document_xml;

inline std::string p(const std::string& inner, const std::string& ppr = "") {
  return "<w:p>" + (ppr.empty() ? "" : "<w:pPr>" + ppr + "</w:pPr>") + inner + "</w:p>";
}
inline std::string r(const std::string& text, const std::string& rpr = "") {
  return "<w:r>" + (rpr.empty() ? "" : "<w:rPr>" + rpr + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + text +
         "</w:t></w:r>";
}

using word_parts::archive;
using word_parts::Parts;

// The compact JSON of a record.
template <class T>
std::string json(const T& v) {
  std::string out;
  write_json(out, v);
  return out;
}

// A relationships part with (id, type tail, target) rows.
struct Rel {
  std::string id, type, target;
};
inline std::string rels(const std::vector<Rel>& rows) {
  std::string out =
      R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (const Rel& rel : rows)
    out += R"(<Relationship Id=")" + rel.id + R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/)" +
           rel.type + R"(" Target=")" + rel.target + R"("/>)";
  return out + "</Relationships>";
}

// An inline picture whose blip names `rel_id`, with docPr attributes.
inline std::string drawing(const std::string& rel_id, const std::string& docpr_attrs = R"(name="Picture 1")") {
  return R"(<w:r><w:drawing><wp:inline><wp:docPr id="1" )" + docpr_attrs +
         R"(/><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=")" + rel_id +
         R"("/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>)";
}

}  // namespace docx_import_fixture
