// The XML reader: namespaced trees, text, and what it refuses to do with
// DOCTYPEs and entities.

#include "platform/xml.h"

#include <gtest/gtest.h>

#include "loopback_server.h"

namespace {

namespace xml = platform::xml;

TEST(Xml, ReadsANamespacedTreeWithAttributesAndText) {
  auto doc = xml::parse(
      "<?xml version=\"1.0\"?>\n"
      "<w:document xmlns:w=\"urn:w\" xmlns:r=\"urn:r\"><!-- note -->"
      "<w:body w:id=\"7\" r:id=\"r7\" plain=\"p\">A &amp; B &#x3b1;<![CDATA[<raw>]]><w:i>x</w:i>tail<?pi data?></w:body>"
      "<other/></w:document>");
  ASSERT_TRUE(doc.ok()) << doc.error();
  const xml::Element& root = doc->root;
  EXPECT_EQ(root.name, "document");
  EXPECT_EQ(root.ns, "urn:w");
  EXPECT_EQ(root.prefix, "w");
  const xml::Element* body = root.first_child("body");
  ASSERT_NE(body, nullptr);
  ASSERT_NE(body->attribute("urn:r", "id"), nullptr);
  EXPECT_EQ(*body->attribute("urn:r", "id"), "r7");
  EXPECT_EQ(*body->attribute("urn:w", "id"), "7");
  EXPECT_EQ(*body->attribute("plain"), "p");
  EXPECT_EQ(body->attribute("missing"), nullptr);
  // Text, CDATA and inner elements in document order; comments and
  // processing instructions are not text.
  EXPECT_EQ(body->text_content(), "A & B \u03b1<raw>xtail");
  ASSERT_EQ(body->children.size(), 4u);
  EXPECT_EQ(body->children[0].text, "A & B \u03b1");
  EXPECT_EQ(body->children[2].element->name, "i");
  EXPECT_EQ(root.find_first("i"), body->children[2].element.get());
  EXPECT_EQ(root.find_first("document"), &root);
  EXPECT_EQ(root.find_first("nothing"), nullptr);
  std::vector<std::string> names;
  root.for_each_descendant([&](const xml::Element& e) { names.emplace_back(e.name); });
  EXPECT_EQ(names, (std::vector<std::string>{"document", "body", "i", "other"}));
}

TEST(Xml, FaultsNameWhereTheyAre) {
  auto broken = xml::parse("<a>\n<b></a>");
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().find(" at line 2 column "), std::string::npos) << broken.error();
  auto empty = xml::parse("");
  ASSERT_FALSE(empty.ok());
}

// A DOCTYPE is refused unless allowed; allowed, its DTD is never fetched,
// not even from an address that answers.
TEST(Xml, ADoctypeIsSkippedWhenAllowedAndItsDtdNeverLoaded) {
  testing_support::LoopbackServer server([](const testing_support::RecordedRequest&) {
    return testing_support::Reply::text(200, "<!ENTITY x \"loaded\">");
  });
  const std::string text = "<!DOCTYPE a PUBLIC \"-//X//DTD A//EN\" \"" + server.base_url() + "/a.dtd\">\n<a>v</a>";
  auto refused = xml::parse(text);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "a DOCTYPE is not allowed");
  auto allowed = xml::parse(text, {.allow_doctype = true});
  ASSERT_TRUE(allowed.ok()) << allowed.error();
  EXPECT_EQ(allowed->root.text_content(), "v");
  EXPECT_EQ(server.request_count(), 0u);
}

// Declared entities are refused whatever they hold: an expansion bomb, an
// external file, a parameter entity.
TEST(Xml, DeclaredEntitiesAreRefused) {
  std::string bomb = "<!DOCTYPE lol [<!ENTITY lol \"lol\">";
  for (int i = 1; i <= 9; ++i) {
    bomb += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) bomb += i == 1 ? "&lol;" : "&lol" + std::to_string(i - 1) + ";";
    bomb += "\">";
  }
  bomb += "]><lol>&lol9;</lol>";
  const char* cases[] = {
      bomb.c_str(),
      "<!DOCTYPE a [<!ENTITY file SYSTEM \"file:///etc/passwd\">]><a>&file;</a>",
      "<!DOCTYPE a [<!ENTITY % p \"<!ENTITY q 'x'>\"> %p;]><a>&q;</a>",
      "<!DOCTYPE a [<!ENTITY plain \"just text\">]><a>&plain;</a>",
  };
  for (const char* c : cases) {
    auto r = xml::parse(c, {.allow_doctype = true});
    ASSERT_FALSE(r.ok()) << c;
    EXPECT_EQ(r.error(), "entity declarations are not allowed") << c;
  }
}

}  // namespace
