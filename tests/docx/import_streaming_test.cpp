// The import reads the body a part at a time (each child of the body, and
// each child of a paragraph of the body, let go once dealt with). What it
// answers must be what the walk over the whole tree answers: the same
// blocks, the same warnings in the same order, the same stop at the block
// cap, the same body when there are several.

#include <gtest/gtest.h>

#include <string>

#include "docx/read/math.h"
#include "docx/read/parse.h"
#include "docx/read/read.h"
#include "docx/read/zip_io.h"
#include "docx_import_fixture.h"

namespace {

namespace xml = platform::xml;
using namespace docx::read;
using docx_import_fixture::archive;
using docx_import_fixture::document_xml;
using docx_import_fixture::drawing;
using docx_import_fixture::json;
using docx_import_fixture::p;
using docx_import_fixture::r;

// The answer of the whole-tree walk: the first body in document order, its
// feature warnings, then its blocks.
std::string whole_tree(const std::string& document, const platform::zip::Reader& zip) {
  auto doc = xml::parse(document);
  if (!doc) return "error: Invalid document.xml: " + doc.error();
  const xml::Element* body = doc->root.find_first("body");
  if (body == nullptr) return "error: document.xml has no w:body";
  Warnings warnings;
  collect_document_feature_warnings(zip, *body, warnings);
  const std::set<std::string> referenced = collect_embedded_image_rel_ids(*body);
  std::string out;
  for (const auto& b : parse_body(*body, {}, {}, warnings, {}, {})) out += json(b) + "\n";
  for (const std::string& w : warnings) out += "warning: " + w + "\n";
  for (const std::string& id : referenced) out += "picture " + id + "\n";
  return out;
}

// The import's answer in the same form (the pictures it would save are not
// in its answer; the whole-tree side lists them, so they are left out here
// and compared through the warnings).
std::string streamed(const platform::zip::Reader& zip) {
  auto r = read_docx_archive(zip, std::nullopt);
  if (!r) return "error: " + r.error();
  std::string out;
  for (const auto& b : r->blocks) out += json(b) + "\n";
  for (const std::string& w : r->warnings) out += "warning: " + w + "\n";
  return out;
}

std::string without_pictures(std::string s) {
  const std::size_t at = s.find("picture ");
  return at == std::string::npos ? s : s.substr(0, at);
}

std::string paragraphs(int n) {
  std::string body;
  for (int i = 0; i < n; ++i) body += p(r("para " + std::to_string(i)));
  return body;
}

TEST(DocxImportStreaming, AnswersWhatTheWholeTreeAnswers) {
  const std::string mixed =
      p(r("Title"), R"(<w:pStyle w:val="Title"/>)") + p(r("x") + drawing("rId9") + r("y")) +
      p(r("a", "<w:b/>") + r("b") + R"(<w:hyperlink r:id="rId3">)" + r("link") + "</w:hyperlink>" + r("c", "<w:i/>")) +
      p(R"(<m:oMath><m:r><m:t>x</m:t></m:r></m:oMath>)", R"(<w:jc w:val="center"/>)") +
      R"(<w:sdt><w:sdtContent>)" + p(r("in a control")) + R"(</w:sdtContent></w:sdt>)" +
      R"(<w:tbl><w:tr><w:tc>)" + p(r("3.5")) + p(r("\u00d710")) + R"(</w:tc></w:tr></w:tbl>)" +
      p(R"(<w:del><w:r><w:t>gone</w:t></w:r></w:del>)" + r("kept") + R"(<w:r><w:br w:type="page"/></w:r>)") +
      p(r("one"), R"(<w:numPr><w:ilvl w:val="1"/><w:numId w:val="4"/></w:numPr>)") + p("");
  const struct {
    const char* name;
    std::string document;
  } cases[] = {
      {"every kind of block", document_xml(mixed)},
      {"the block cap", document_xml(paragraphs(10001) + R"(<w:tbl><w:tr><w:tc>)" + p(r("late")) +
                                     R"(</w:tc></w:tr></w:tbl>)")},
      // Only the first body counts; a body inside a paragraph is part of it.
      {"two bodies and one inside a paragraph",
       std::string("<w:document") + docx_import_fixture::kNamespaces + "><w:body>" +
           p(r("first") + "<w:body>" + p(r("inner")) + "</w:body>") + "</w:body><w:body>" + p(r("second")) +
           "</w:body></w:document>"},
      {"a body inside another element",
       std::string("<w:document") + docx_import_fixture::kNamespaces + "><w:x><w:body>" + p(r("wrapped")) +
           "</w:body></w:x><w:body>" + p(r("later")) + "</w:body></w:document>"},
      {"an empty body before a full one",
       std::string("<w:document") + docx_import_fixture::kNamespaces + "><w:body/><w:body>" + p(r("later")) +
           "</w:body></w:document>"},
      {"no body", std::string("<w:document") + docx_import_fixture::kNamespaces + ">" + p(r("x")) + "</w:document>"},
      {"a fault after the body", document_xml(p(r("x"))) + "<trailing"},
  };
  for (const auto& c : cases) {
    const std::string bytes = archive({{"word/document.xml", c.document}});
    auto zip = platform::zip::Reader::open_bytes(bytes);
    ASSERT_TRUE(zip.ok()) << c.name;
    std::string want = without_pictures(whole_tree(c.document, *zip));
    std::string got = streamed(*zip);
    if (want.empty()) want = "error: No readable content found in the Word document.";
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST(DocxImportStreaming, PicturesToSaveAreThoseOfTheWholeTree) {
  // Deleted pictures and formula previews are left out, one drawing of many
  // pictures is read once, and a paragraph's pictures are found while the
  // paragraph is still being read.
  const std::string formula_descr =
      R"(descr="{&quot;mathml&quot;:&quot;&lt;math xmlns=\&quot;http://www.w3.org/1998/Math/MathML\&quot;&gt;&lt;mi&gt;x&lt;/mi&gt;&lt;/math&gt;&quot;}")";
  const std::string body = p(drawing("rId1") + drawing("rId2", formula_descr)) +
                           p(R"(<w:del><w:r>)" + drawing("rId3") + R"(</w:r></w:del>)") +
                           p(R"(<w:r><w:pict><v:shape><v:imagedata r:id="rId4"/></v:shape></w:pict></w:r>)");
  const std::string document = document_xml(body);
  auto doc = xml::parse(document);
  ASSERT_TRUE(doc.ok());
  const std::set<std::string> whole = collect_embedded_image_rel_ids(*doc->root.find_first("body"));
  EXPECT_EQ(whole, (std::set<std::string>{"rId1", "rId4"}));

  // The same set, gathered a part at a time as the import reads.
  ReferencedImageIds parts;
  auto streamed_doc = xml::parse(document, {}, [&](const xml::Element& e) {
    if (e.parent == nullptr || (e.parent->name != "p" && e.parent->name != "body")) return xml::Closed::Keep;
    parts.add(e);
    return xml::Closed::Drop;
  });
  ASSERT_TRUE(streamed_doc.ok());
  EXPECT_EQ(parts.take(), whole);
}

}  // namespace
