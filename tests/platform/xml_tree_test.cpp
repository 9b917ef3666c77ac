// The XML reader's tree: parent links that survive moves, blank text kept as
// written, and the nesting limit that bounds every walk of a tree.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/xml.h"

namespace {

namespace xml = platform::xml;

TEST(XmlTree, EveryElementLinksToItsParentAlsoAfterTheDocumentMoves) {
  auto doc = xml::parse("<w:p xmlns:w=\"urn:w\"><w:del><w:r><w:t>gone</w:t></w:r></w:del><w:r/></w:p>");
  ASSERT_TRUE(doc.ok()) << doc.error();
  // The Result is moved out, and the document moved again: the links must
  // follow the root to where it lives now.
  xml::Document moved = std::move(doc).value();
  xml::Document held = std::move(moved);
  const xml::Element& root = held.root;
  EXPECT_EQ(root.parent, nullptr);
  const xml::Element* t = root.find_first("t");
  ASSERT_NE(t, nullptr);
  std::string chain;
  for (const xml::Element* e = t->parent; e; e = e->parent) chain += e->name + "/";
  EXPECT_EQ(chain, "r/del/p/");
  EXPECT_EQ(t->parent->parent->parent, &root);
  root.for_each_descendant([&](const xml::Element& e) {
    for (const xml::Node& n : e.children)
      if (n.element) EXPECT_EQ(n.element->parent, &e) << n.element->name;
  });

  // Assigning into an existing element re-points the moved children too.
  xml::Element copy_target;
  copy_target = std::move(held.root);
  ASSERT_EQ(copy_target.children.size(), 2u);
  EXPECT_EQ(copy_target.children[0].element->parent, &copy_target);
  EXPECT_EQ(copy_target.children[1].element->parent, &copy_target);
}

TEST(XmlTree, BlankTextStaysAsWritten) {
  auto doc = xml::parse(
      "<w:r xmlns:w=\"urn:w\"><w:t> </w:t>\n  <w:t>\t</w:t><w:t xml:space=\"preserve\">  a  </w:t></w:r>");
  ASSERT_TRUE(doc.ok()) << doc.error();
  const xml::Element& r = doc->root;
  // Text nodes in document order, the indentation between elements included.
  std::vector<std::string> texts;
  r.for_each_descendant([&](const xml::Element& e) {
    for (const xml::Node& n : e.children)
      if (n.kind == xml::Node::Kind::Text) texts.push_back(n.text);
  });
  EXPECT_EQ(texts, (std::vector<std::string>{"\n  ", " ", "\t", "  a  "}));
}

std::string nested(int levels) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += "<m:e xmlns:m=\"urn:m\">";
  s += "x";
  for (int i = 0; i < levels; ++i) s += "</m:e>";
  return s;
}

TEST(XmlTree, NestingStopsAtTheReadersDepthLimit) {
  auto deep = xml::parse(nested(300));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "Excessive depth in document: 256 use XML_PARSE_HUGE option at line 1 column 5398");
  auto within = xml::parse(nested(256));
  ASSERT_TRUE(within.ok()) << within.error();
  EXPECT_EQ(within->root.text_content(), "x");
}

}  // namespace
