#pragma once
// XML documents read into namespaced element trees.
//
// Reading never touches the network and never loads a DTD. A document that
// declares an entity is refused before the declaration takes effect, so no
// declared entity is ever expanded (character references and the five
// predefined entities are read as usual); this keeps entity bombs and
// external entities out. A DOCTYPE is refused unless the caller allows it;
// allowed, it is skipped. Element and attribute names are local names with
// their namespace URI beside them.
//
// Text is kept as written, blank text between elements included (in a Word
// run, `<w:t> </w:t>` is a space). Documents nest at most 256 elements deep
// (the reader's own limit, which is never lifted), so walks that recurse once
// per level stay shallow, and one text holds at most 10,000,000 bytes. An
// element holds at most kMaxAttributes attributes: the parser compares each
// attribute of an element with every one before it, so a document past that
// is refused before the parser reads it.
//
// A read tree is compact, because a Word body of 40 MiB holds about a million
// elements: names, namespace URIs and prefixes are stored once per document
// and every element views them, and texts are views into the document's own
// storage, which also never moves. So an element, a name or a text read from
// a document must not outlive that document. A tree built by hand views
// strings that the builder keeps alive (literals, usually).

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::xml {

struct Attribute {
  std::string_view name;  // local name
  std::string_view ns;    // namespace URI; empty when none
  std::string value;
};

struct Element;
class TreeBuilder;  // the reader's own

// One child of an element: an element, or text (CDATA included).
struct Node {
  enum class Kind { Element, Text };
  Kind kind = Kind::Text;
  std::string_view text;             // Text
  std::unique_ptr<Element> element;  // Element
};

struct Element {
  std::string_view name;    // local name
  std::string_view ns;      // namespace URI; empty when none
  std::string_view prefix;  // as written; empty when none
  std::vector<Attribute> attributes;
  std::vector<Node> children;
  // The element that holds this one; null for a document's root and for an
  // element built by hand. Set by the reader; a move keeps the links of the
  // moved element's children pointing at it.
  const Element* parent = nullptr;

  Element() = default;
  Element(Element&& other) noexcept;
  Element& operator=(Element&& other) noexcept;

  // The value of the first attribute of that local name (any namespace).
  const std::string* attribute(std::string_view local_name) const;
  // The value of the attribute of that namespace URI and local name.
  const std::string* attribute(std::string_view ns_uri, std::string_view local_name) const;
  // The first direct child element of that local name.
  const Element* first_child(std::string_view local_name) const;
  // The element itself when it has that local name, else its first
  // descendant of that name in document order.
  const Element* find_first(std::string_view local_name) const;
  // Every text below the element, in document order.
  std::string text_content() const;

  // Calls `f(const Element&)` for each direct child element, in order.
  template <class F>
  void for_each_child(F&& f) const {
    for (const Node& n : children)
      if (n.kind == Node::Kind::Element) f(*n.element);
  }
  // Calls `f(const Element&)` for the element and every descendant element,
  // in document order.
  template <class F>
  void for_each_descendant(F&& f) const {
    f(*this);
    for (const Node& n : children)
      if (n.kind == Node::Kind::Element) n.element->for_each_descendant(f);
  }
};

class Document {
 public:
  Element root;

 private:
  friend class TreeBuilder;
  // The bytes the tree's names and texts view, in blocks that never move.
  std::vector<std::unique_ptr<char[]>> storage_;
};

// The most attributes one element may have. Real vocabularies use a
// handful; a Word element has fewer than twenty.
inline constexpr std::size_t kMaxAttributes = 256;

struct ParseOptions {
  // Accept (and skip) a DOCTYPE; its DTD is never loaded.
  bool allow_doctype = false;
};

// Reads a whole document. Errors: the parser's description of the first
// fault with " at line L column C"; "entity declarations are not allowed";
// "a DOCTYPE is not allowed"; "a text is longer than 10000000 bytes"; "an
// element has more than 256 attributes".
Result<Document> parse(std::string_view text, ParseOptions options = {});

// What a reader that is handed each element as it closes does with it.
enum class Closed {
  Keep,  // the element stays in the tree
  Drop,  // the element and its subtree leave the tree (the root always stays)
  Stop,  // reading ends here, and the answer is the root element without its children
};

// Reads a document and hands every element to `on_close` as soon as its end
// tag is read, its subtree complete and its ancestors (still open) linked. A
// reader that drops what it has dealt with holds one part of a large
// document at a time. The errors are those of parse.
Result<Document> parse(std::string_view text, ParseOptions options,
                       const std::function<Closed(const Element&)>& on_close);

}  // namespace platform::xml
