#include "platform/xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <mutex>

#include "platform/text.h"

namespace platform::xml {

namespace {

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

std::string str(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

// What the parse callbacks found; kept in the context's private slot.
struct Guard {
  bool allow_doctype = false;
  const char* refusal = nullptr;
  internalSubsetSAXFunc internal_subset = nullptr;
};

Guard* guard_of(void* ctx) { return static_cast<Guard*>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }

void refuse(void* ctx, const char* why) {
  Guard* g = guard_of(ctx);
  if (!g->refusal) g->refusal = why;
  xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

void on_entity_decl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  refuse(ctx, "entity declarations are not allowed");
}

void on_internal_subset(void* ctx, const xmlChar* name, const xmlChar* external_id, const xmlChar* system_id) {
  Guard* g = guard_of(ctx);
  if (!g->allow_doctype) {
    refuse(ctx, "a DOCTYPE is not allowed");
    return;
  }
  if (g->internal_subset) g->internal_subset(ctx, name, external_id, system_id);
}

void read_children(xmlNode* first, xmlDoc* doc, Element& into);

void read_element(xmlNode* n, xmlDoc* doc, Element& e) {
  e.name = str(n->name);
  if (n->ns) {
    e.ns = str(n->ns->href);
    e.prefix = str(n->ns->prefix);
  }
  for (const xmlAttr* a = n->properties; a; a = a->next) {
    Attribute attr;
    attr.name = str(a->name);
    if (a->ns) attr.ns = str(a->ns->href);
    xmlChar* value = xmlNodeListGetString(doc, a->children, 1);
    attr.value = str(value);
    xmlFree(value);
    e.attributes.push_back(std::move(attr));
  }
  read_children(n->children, doc, e);
}

// Each element of the parser's tree is freed as soon as it is copied, so a
// large document is not held twice over at the end of the copy.
void read_children(xmlNode* first, xmlDoc* doc, Element& into) {
  for (xmlNode *c = first, *next = nullptr; c; c = next) {
    next = c->next;
    if (c->type == XML_ELEMENT_NODE) {
      Node node;
      node.kind = Node::Kind::Element;
      node.element = std::make_unique<Element>();
      node.element->parent = &into;
      read_element(c, doc, *node.element);
      into.children.push_back(std::move(node));
      xmlUnlinkNode(c);
      xmlFreeNode(c);
    } else if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      Node node;
      node.text = str(c->content);
      into.children.push_back(std::move(node));
    }
    // Comments, processing instructions and references to entities that
    // were never declared carry no content of the document.
  }
}

std::string error_text(xmlParserCtxtPtr ctxt) {
  const xmlError* e = xmlCtxtGetLastError(ctxt);
  if (!e || !e->message) return "the document could not be read";
  std::string msg(platform::text::trim(e->message));
  if (e->line > 0) msg += " at line " + std::to_string(e->line) + " column " + std::to_string(e->int2);
  return msg;
}

}  // namespace

Element::Element(Element&& other) noexcept
    : name(std::move(other.name)),
      ns(std::move(other.ns)),
      prefix(std::move(other.prefix)),
      attributes(std::move(other.attributes)),
      children(std::move(other.children)),
      parent(other.parent) {
  for (Node& n : children)
    if (n.element) n.element->parent = this;
}

Element& Element::operator=(Element&& other) noexcept {
  if (this == &other) return *this;
  name = std::move(other.name);
  ns = std::move(other.ns);
  prefix = std::move(other.prefix);
  attributes = std::move(other.attributes);
  children = std::move(other.children);
  parent = other.parent;
  for (Node& n : children)
    if (n.element) n.element->parent = this;
  return *this;
}

const std::string* Element::attribute(std::string_view local_name) const {
  for (const Attribute& a : attributes)
    if (a.name == local_name) return &a.value;
  return nullptr;
}

const std::string* Element::attribute(std::string_view ns_uri, std::string_view local_name) const {
  for (const Attribute& a : attributes)
    if (a.name == local_name && a.ns == ns_uri) return &a.value;
  return nullptr;
}

const Element* Element::first_child(std::string_view local_name) const {
  for (const Node& n : children)
    if (n.kind == Node::Kind::Element && n.element->name == local_name) return n.element.get();
  return nullptr;
}

const Element* Element::find_first(std::string_view local_name) const {
  if (name == local_name) return this;
  for (const Node& n : children) {
    if (n.kind != Node::Kind::Element) continue;
    if (const Element* found = n.element->find_first(local_name)) return found;
  }
  return nullptr;
}

std::string Element::text_content() const {
  std::string out;
  for (const Node& n : children) {
    if (n.kind == Node::Kind::Text)
      out += n.text;
    else
      out += n.element->text_content();
  }
  return out;
}

Result<Document> parse(std::string_view text, ParseOptions options) {
  init_once();
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return err("the document is too large");
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) return err("could not create an XML parser");
  Guard guard;
  guard.allow_doctype = options.allow_doctype;
  guard.internal_subset = ctxt->sax->internalSubset;
  ctxt->_private = &guard;
  ctxt->sax->entityDecl = &on_entity_decl;
  ctxt->sax->internalSubset = &on_internal_subset;
  // No network, no DTD loading, no entity substitution, no XInclude, and the
  // parser's default size and depth limits. XML_PARSE_HUGE stays off: its
  // depth limit of 256 is what bounds every walk that recurses per level,
  // this reader's included. Blank text is kept (no XML_PARSE_NOBLANKS).
  const int flags = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), nullptr, nullptr, flags);
  Result<Document> out = err("the document could not be read");
  if (guard.refusal) {
    out = err(guard.refusal);
  } else if (!doc || !ctxt->wellFormed) {
    out = err(error_text(ctxt));
  } else if (xmlNode* root = xmlDocGetRootElement(doc)) {
    Document d;
    read_element(root, doc, d.root);
    out = std::move(d);
  } else {
    out = err("Document is empty");
  }
  if (doc) xmlFreeDoc(doc);
  xmlFreeParserCtxt(ctxt);
  return out;
}

}  // namespace platform::xml
