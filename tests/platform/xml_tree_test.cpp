// The XML reader's tree: parent links that survive moves, blank text kept as
// written, texts and attribute values as the document means them, names
// stored once per document, and the limits that bound a tree.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  for (const xml::Element* e = t->parent; e; e = e->parent) (chain += e->name) += "/";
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
      if (n.kind == xml::Node::Kind::Text) texts.emplace_back(n.text);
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

// The texts directly inside the root, in order.
std::vector<std::string> root_texts(const xml::Document& doc) {
  std::vector<std::string> out;
  for (const xml::Node& n : doc.root.children)
    if (n.kind == xml::Node::Kind::Text) out.emplace_back(n.text);
  return out;
}

TEST(XmlTree, TextsAreJoinedAndSplitAsWritten) {
  // Long enough that the parser reads it in many pieces and reports it in
  // many more: it still comes back as one text.
  std::string long_in, long_out;
  for (int i = 0; i < 20000; ++i) {
    long_in += "ab&amp;\u00e9";
    long_out += "ab&\u00e9";
  }
  const struct {
    const char* name;
    std::string xml;
    std::vector<std::string> texts;
  } cases[] = {
      {"references inside one text", "<a>x &amp; y&#33;&#x3b1;</a>", {"x & y!\u03b1"}},
      {"a comment ends a text", "<a>x<!--c-->y</a>", {"x", "y"}},
      {"a processing instruction ends a text", "<a>x<?p d?>y</a>", {"x", "y"}},
      {"CDATA is a text of its own", "<a>x<![CDATA[<y>&amp;]]>z</a>", {"x", "<y>&amp;", "z"}},
      {"adjacent CDATA sections stay apart", "<a><![CDATA[p]]><![CDATA[q]]></a>", {"p", "q"}},
      {"an empty CDATA section is an empty text", "<a><![CDATA[]]></a>", {""}},
      {"a long text read in pieces", "<a>" + long_in + "</a>", {long_out}},
  };
  for (const auto& c : cases) {
    auto doc = xml::parse(c.xml);
    ASSERT_TRUE(doc.ok()) << c.name << ": " << doc.error();
    EXPECT_EQ(root_texts(*doc), c.texts) << c.name;
  }
}

TEST(XmlTree, AttributeValuesAreResolvedOnce) {
  const struct {
    const char* raw;
    const char* value;
  } cases[] = {
      {"plain", "plain"},
      {"x &amp; y", "x & y"},
      {"&#38;&#x26;&lt;&gt;&quot;&apos;", "&&<>\"'"},
      // An escaped ampersand before "#38;" is not read a second time.
      {"&amp;#38;", "&#38;"},
      {"caf\u00e9\t\n&#9;", "caf\u00e9  \t"},
  };
  for (const auto& c : cases) {
    auto doc = xml::parse(std::string("<a v=\"") + c.raw + "\"/>");
    ASSERT_TRUE(doc.ok()) << c.raw << ": " << doc.error();
    ASSERT_NE(doc->root.attribute("v"), nullptr) << c.raw;
    EXPECT_EQ(*doc->root.attribute("v"), c.value) << c.raw;
  }
}

// A prefix bound to no namespace is a fault the reader lets pass: the name
// keeps its prefix and has no namespace.
TEST(XmlTree, UnboundPrefixesStayInTheName) {
  auto doc = xml::parse("<q:a xmlns:w=\"urn:w\" w:x=\"1\" z:y=\"2\"><w:b/></q:a>");
  ASSERT_TRUE(doc.ok()) << doc.error();
  const xml::Element& a = doc->root;
  EXPECT_EQ(a.name, "q:a");
  EXPECT_EQ(a.ns, "");
  EXPECT_EQ(a.prefix, "");
  ASSERT_EQ(a.attributes.size(), 2u);
  EXPECT_EQ(a.attributes[0].name, "x");
  EXPECT_EQ(a.attributes[0].ns, "urn:w");
  EXPECT_EQ(a.attributes[1].name, "z:y");
  EXPECT_EQ(a.attributes[1].ns, "");
  EXPECT_EQ(a.attributes[1].value, "2");
  const xml::Element* b = a.first_child("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->ns, "urn:w");
  EXPECT_EQ(b->prefix, "w");
}

// Defaults that a DOCTYPE's attribute list declares are not in the document.
TEST(XmlTree, AttributesADoctypeDefaultsAreLeftOut) {
  auto doc = xml::parse("<!DOCTYPE a [<!ATTLIST a d CDATA \"dflt\">]><a own=\"1\"/>", {.allow_doctype = true});
  ASSERT_TRUE(doc.ok()) << doc.error();
  ASSERT_EQ(doc->root.attributes.size(), 1u);
  EXPECT_EQ(doc->root.attributes[0].name, "own");
}

// A Word body holds about a million elements in one namespace: its URI and
// each name are held once, and every element views that copy, also after the
// document moves.
TEST(XmlTree, NamesAreStoredOncePerDocument) {
  auto parsed = xml::parse(
      "<w:a xmlns:w=\"http://schemas.example/wordprocessingml/2006/main\">"
      "<w:b w:v=\"1\">one</w:b><w:b w:v=\"2\">two</w:b></w:a>");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const xml::Document doc = std::move(parsed).value();
  const xml::Element& a = doc.root;
  ASSERT_EQ(a.children.size(), 2u);
  const xml::Element& b1 = *a.children[0].element;
  const xml::Element& b2 = *a.children[1].element;
  EXPECT_EQ(a.ns, "http://schemas.example/wordprocessingml/2006/main");
  EXPECT_EQ(b1.ns.data(), a.ns.data());
  EXPECT_EQ(b2.ns.data(), a.ns.data());
  EXPECT_EQ(b1.attributes[0].ns.data(), a.ns.data());
  EXPECT_EQ(b1.name.data(), b2.name.data());
  EXPECT_EQ(b1.prefix.data(), a.prefix.data());
  EXPECT_EQ(b1.text_content() + b2.text_content(), "onetwo");
}

TEST(XmlTree, ReadsOnlyTheBytesItIsGiven) {
  const std::string buffer = "<a>x</a><b>more than the document</b>";
  auto doc = xml::parse(std::string_view(buffer).substr(0, 8));
  ASSERT_TRUE(doc.ok()) << doc.error();
  EXPECT_EQ(doc->root.text_content(), "x");
}

// One text holds at most 10,000,000 bytes, also when it arrives in pieces
// around references; a longer one fails the document instead of being cut.
TEST(XmlTree, ATextLongerThanTenMillionBytesIsRefused) {
  const std::size_t limit = 10000000;
  auto at_limit = xml::parse("<a>" + std::string(limit, 'x') + "</a>");
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  EXPECT_EQ(at_limit->root.text_content().size(), limit);
  for (const std::string& over : {"<a>" + std::string(limit + 1, 'x') + "</a>",
                                  "<a>" + std::string(limit / 2, 'x') + "&amp;" + std::string(limit / 2, 'y') + "</a>"}) {
    auto r = xml::parse(over);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "a text is longer than 10000000 bytes");
  }
}

std::string element_with(std::size_t attributes, const std::string& more = "") {
  std::string s = "<a";
  for (std::size_t i = 0; i < attributes; ++i) s += " n" + std::to_string(i) + "=\"\"";
  return s + more + "/>";
}

// The parser compares each attribute of an element with every one before
// it; an element past the cap is refused before the parser reads it, and an
// "=" that is no attribute (in a value, a comment, CDATA, a processing
// instruction or text) does not count.
TEST(XmlTree, AnElementHoldsAtMost256Attributes) {
  const std::string equals_in_value = " v=\"" + std::string(300, '=') + "\"";
  const struct {
    const char* name;
    std::string xml;
    bool ok;
  } cases[] = {
      {"256 attributes", element_with(256), true},
      {"257 attributes", element_with(257), false},
      {"257 on a child", "<r>" + element_with(257) + "</r>", false},
      {"an end tag's neighbour", "<r><x/>" + element_with(256) + "</r>", true},
      {"signs inside a value", element_with(255, equals_in_value), true},
      {"signs inside single quotes", element_with(255, " v='" + std::string(300, '=') + "'"), true},
      {"signs in a comment", "<r><!--" + std::string(300, '=') + "--></r>", true},
      {"signs in CDATA", "<r><![CDATA[" + std::string(300, '=') + "]]></r>", true},
      {"signs in a processing instruction", "<r><?p " + std::string(300, '=') + "?></r>", true},
      {"signs in text", "<r>" + std::string(300, '=') + "</r>", true},
  };
  for (const auto& c : cases) {
    auto doc = xml::parse(c.xml);
    EXPECT_EQ(doc.ok(), c.ok) << c.name << (doc.ok() ? "" : ": " + doc.error());
    if (!c.ok && !doc.ok()) EXPECT_EQ(doc.error(), "an element has more than 256 attributes") << c.name;
  }
}

// A reader handed each element as it closes may let it go, or stop.
TEST(XmlTree, AReaderThatDropsWhatItReadHoldsOnlyWhatItKeeps) {
  std::vector<std::string> closed;
  auto doc = xml::parse("<r><a><b/></a><c>t</c><d/></r>", {}, [&](const xml::Element& e) {
    closed.push_back(std::string(e.name) + "<" + (e.parent ? std::string(e.parent->name) : "") + ">");
    return e.name == "a" ? xml::Closed::Drop : xml::Closed::Keep;
  });
  ASSERT_TRUE(doc.ok()) << doc.error();
  EXPECT_EQ(closed, (std::vector<std::string>{"b<a>", "a<r>", "c<r>", "d<r>", "r<>"}));
  std::string kept;
  for (const xml::Node& n : doc->root.children)
    if (n.element) kept += n.element->name;
  EXPECT_EQ(kept, "cd");

  closed.clear();
  auto stopped = xml::parse("<r><a/><b/><c/></r>", {}, [&](const xml::Element& e) {
    closed.push_back(std::string(e.name));
    return e.name == "b" ? xml::Closed::Stop : xml::Closed::Keep;
  });
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_EQ(closed, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(stopped->root.name, "r");
  EXPECT_TRUE(stopped->root.children.empty());

  // A fault is a fault whatever the reader does with what came before it.
  auto broken = xml::parse("<r><a/><b>", {}, [](const xml::Element&) { return xml::Closed::Drop; });
  EXPECT_FALSE(broken.ok());
}

}  // namespace
