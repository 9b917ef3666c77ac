#include "platform/xml.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_map>

#include "platform/text.h"

namespace platform::xml {

namespace {

// libxml2's own limit on one text (XML_MAX_TEXT_LENGTH), which its tree
// builder applies to text that arrives in pieces; this reader applies it to
// every text, and refuses the document rather than cut the text short.
constexpr std::size_t kMaxTextBytes = 10000000;
// Names and short texts are packed into blocks of this size; a longer text
// gets a block of its own.
constexpr std::size_t kBlockBytes = 64 * 1024;

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

std::string_view view_of(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

// The document handed to the parser a piece at a time, so the parser never
// holds a second copy of it.
struct Source {
  std::string_view rest;
};

int read_source(void* context, char* buffer, int len) {
  auto* source = static_cast<Source*>(context);
  const std::size_t n = std::min(source->rest.size(), static_cast<std::size_t>(std::max(len, 0)));
  std::memcpy(buffer, source->rest.data(), n);
  source->rest.remove_prefix(n);
  return static_cast<int>(n);
}

int close_source(void*) { return 0; }

// Moves `i` to the end of the markup it stands in: the first ">" outside
// quoted values (a start tag also ends at a stray "<"; a declaration's
// internal subset, between "[" and "]", holds ">" of its own). Answers the
// number of "=" outside quoted values, counting no further than one past
// kMaxAttributes.
std::size_t scan_markup(std::string_view s, std::size_t& i, bool declaration) {
  std::size_t equals = 0;
  char quote = 0;
  int brackets = 0;
  for (; i < s.size(); ++i) {
    const char d = s[i];
    if (quote) {
      if (d == quote) quote = 0;
    } else if (d == '"' || d == '\'') {
      quote = d;
    } else if (d == '=') {
      if (++equals > kMaxAttributes && !declaration) break;
    } else if (declaration && (d == '[' || d == ']')) {
      brackets += d == '[' ? 1 : -1;
    } else if (d == '>' ? brackets <= 0 : d == '<' && !declaration) {
      break;
    }
  }
  return equals;
}

// Whether some start tag of the text holds more than kMaxAttributes
// attributes, found in one pass over the bytes: an attribute is an "="
// outside quotes inside a start tag. Comments, CDATA sections, processing
// instructions and declarations are passed over; text that the parser will
// refuse anyway may be judged either way.
bool has_element_over_attribute_cap(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto skip_past = [&](std::string_view end) {
    const std::size_t at = s.find(end, i);
    i = at == std::string_view::npos ? n : at + end.size();
  };
  while (i < n) {
    const std::size_t open = s.find('<', i);
    if (open == std::string_view::npos) break;
    i = open + 1;
    if (i >= n) break;
    const char c = s[i];
    if (c == '/') continue;
    if (c == '?') {
      skip_past("?>");
      continue;
    }
    if (c == '!') {
      if (s.compare(i, 3, "!--") == 0) {
        i += 3;
        skip_past("-->");
      } else if (s.compare(i, 8, "![CDATA[") == 0) {
        i += 8;
        skip_past("]]>");
      } else {
        scan_markup(s, i, true);
      }
      continue;
    }
    if (scan_markup(s, i, false) > kMaxAttributes) return true;
  }
  return false;
}

}  // namespace

// Builds the tree from the parser's events, so the parser's own tree is never
// made. Texts that arrive in pieces are joined as the parser's tree builder
// joins them: a comment, a processing instruction or a reference to an
// undeclared entity ends a text, and each CDATA section is a text of its own.
class TreeBuilder {
 public:
  TreeBuilder(ParseOptions options, const std::function<Closed(const Element&)>* on_close)
      : options_(options), on_close_(on_close) {}

  static TreeBuilder& of(void* ctx) {
    return *static_cast<TreeBuilder*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
  }

  void install(xmlParserCtxtPtr ctxt) {
    ctxt->_private = this;
    xmlSAXHandler* sax = ctxt->sax;
    internal_subset_ = sax->internalSubset;
    sax->internalSubset = &on_internal_subset;
    sax->entityDecl = &on_entity_decl;
    sax->startElementNs = &on_start;
    sax->endElementNs = &on_end;
    sax->characters = &on_characters;
    sax->ignorableWhitespace = &on_characters;
    sax->cdataBlock = &on_cdata;
    sax->comment = &on_comment;
    sax->processingInstruction = &on_processing_instruction;
    sax->reference = &on_reference;
  }

  const char* refusal() const { return refusal_; }
  bool stopped_by_reader() const { return stopped_; }
  bool has_root() const { return root_ != nullptr; }

  Document take_document() {
    doc_.root = std::move(*root_);
    root_.reset();
    return std::move(doc_);
  }

 private:
  struct Open {
    Element* element;
    std::size_t first_child;  // in pending_
  };

  void refuse(xmlParserCtxtPtr ctxt, const char* why) {
    if (!refusal_) refusal_ = why;
    xmlStopParser(ctxt);
  }

  // A copy of the bytes in the document's storage.
  std::string_view store(std::string_view s) {
    if (s.empty()) return {};
    char* at;
    if (s.size() > kBlockBytes / 8) {
      doc_.storage_.push_back(std::make_unique<char[]>(s.size()));
      at = doc_.storage_.back().get();
    } else {
      if (block_left_ < s.size()) {
        doc_.storage_.push_back(std::make_unique<char[]>(kBlockBytes));
        block_at_ = doc_.storage_.back().get();
        block_left_ = kBlockBytes;
      }
      at = block_at_;
      block_at_ += s.size();
      block_left_ -= s.size();
    }
    std::memcpy(at, s.data(), s.size());
    return {at, s.size()};
  }

  // The document's one copy of a name, URI or prefix.
  std::string_view intern(std::string_view s) {
    if (s.empty()) return {};
    auto it = names_.find(s);
    if (it != names_.end()) return it->second;
    const std::string_view stored = store(s);
    names_.emplace(stored, stored);
    return stored;
  }

  // A name whose prefix is bound to no namespace keeps its prefix, as
  // "prefix:local", and has no namespace.
  std::string_view name_of(const xmlChar* local, const xmlChar* prefix, const xmlChar* uri, std::string_view* ns) {
    if (prefix && !uri) {
      scratch_.assign(view_of(prefix));
      scratch_ += ':';
      scratch_ += view_of(local);
      return intern(scratch_);
    }
    if (ns) *ns = intern(view_of(uri));
    return intern(view_of(local));
  }

  void end_text() {
    if (!has_text_) return;
    Node n;
    n.text = store(text_);
    pending_.push_back(std::move(n));
    text_.clear();
    has_text_ = false;
  }

  void add_text(xmlParserCtxtPtr ctxt, const xmlChar* ch, int len, bool cdata) {
    if (open_.empty() || len < 0) return;
    if (cdata || text_is_cdata_) end_text();
    if (text_.size() + static_cast<std::size_t>(len) > kMaxTextBytes) {
      refuse(ctxt, "a text is longer than 10000000 bytes");
      return;
    }
    text_.append(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(len));
    has_text_ = true;
    text_is_cdata_ = cdata;
  }

  // An attribute's value as the parser's tree would hold it: a value with a
  // reference in it comes back from the parser still to be resolved.
  static std::string attribute_value(xmlParserCtxtPtr ctxt, const xmlChar* begin, const xmlChar* end) {
    const std::size_t len = static_cast<std::size_t>(end - begin);
    if (!std::memchr(begin, '&', len)) return std::string(reinterpret_cast<const char*>(begin), len);
    xmlNodePtr list = xmlStringLenGetNodeList(ctxt->myDoc, begin, static_cast<int>(len));
    xmlChar* value = xmlNodeListGetString(ctxt->myDoc, list, 1);
    std::string out(view_of(value));
    xmlFree(value);
    xmlFreeNodeList(list);
    return out;
  }

  void start(xmlParserCtxtPtr ctxt, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri,
             int nb_attributes, int nb_defaulted, const xmlChar** attributes) {
    end_text();
    auto e = std::make_unique<Element>();
    e->name = name_of(local, prefix, uri, &e->ns);
    if (!e->ns.empty()) e->prefix = intern(view_of(prefix));
    // Defaults from an ATTLIST of the internal subset are not the
    // document's own attributes.
    const int given = nb_attributes - nb_defaulted;
    e->attributes.reserve(static_cast<std::size_t>(std::max(given, 0)));
    for (int i = 0; i < given; ++i) {
      const xmlChar** a = attributes + 5 * i;  // local, prefix, URI, value, value end
      Attribute attr;
      attr.name = name_of(a[0], a[1], a[2], &attr.ns);
      attr.value = attribute_value(ctxt, a[3], a[4]);
      e->attributes.push_back(std::move(attr));
    }
    Element* at = e.get();
    if (open_.empty()) {
      root_ = std::move(e);
    } else {
      e->parent = open_.back().element;
      Node n;
      n.kind = Node::Kind::Element;
      n.element = std::move(e);
      pending_.push_back(std::move(n));
    }
    open_.push_back({at, pending_.size()});
  }

  void end(xmlParserCtxtPtr ctxt) {
    end_text();
    if (open_.empty()) return;
    const Open o = open_.back();
    open_.pop_back();
    const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(o.first_child);
    o.element->children.reserve(static_cast<std::size_t>(pending_.end() - first));
    std::move(first, pending_.end(), std::back_inserter(o.element->children));
    pending_.erase(first, pending_.end());
    if (on_close_ == nullptr || stopped_) return;
    switch ((*on_close_)(*o.element)) {
      case Closed::Keep:
        break;
      case Closed::Drop:
        // The element's own node is the last of its parent's children read
        // so far; the root has none.
        if (!open_.empty()) pending_.pop_back();
        break;
      case Closed::Stop:
        stopped_ = true;
        xmlStopParser(ctxt);
        break;
    }
  }

  static void on_entity_decl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    of(ctx).refuse(static_cast<xmlParserCtxtPtr>(ctx), "entity declarations are not allowed");
  }

  static void on_internal_subset(void* ctx, const xmlChar* name, const xmlChar* external_id,
                                 const xmlChar* system_id) {
    TreeBuilder& b = of(ctx);
    if (!b.options_.allow_doctype) {
      b.refuse(static_cast<xmlParserCtxtPtr>(ctx), "a DOCTYPE is not allowed");
      return;
    }
    if (b.internal_subset_) b.internal_subset_(ctx, name, external_id, system_id);
  }

  static void on_start(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri, int,
                       const xmlChar**, int nb_attributes, int nb_defaulted, const xmlChar** attributes) {
    of(ctx).start(static_cast<xmlParserCtxtPtr>(ctx), local, prefix, uri, nb_attributes, nb_defaulted, attributes);
  }
  static void on_end(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    of(ctx).end(static_cast<xmlParserCtxtPtr>(ctx));
  }
  static void on_characters(void* ctx, const xmlChar* ch, int len) {
    of(ctx).add_text(static_cast<xmlParserCtxtPtr>(ctx), ch, len, false);
  }
  static void on_cdata(void* ctx, const xmlChar* ch, int len) {
    of(ctx).add_text(static_cast<xmlParserCtxtPtr>(ctx), ch, len, true);
  }
  // Comments, processing instructions and references to entities that were
  // never declared carry no content of the document, but end a text.
  static void on_comment(void* ctx, const xmlChar*) { of(ctx).end_text(); }
  static void on_processing_instruction(void* ctx, const xmlChar*, const xmlChar*) { of(ctx).end_text(); }
  static void on_reference(void* ctx, const xmlChar*) { of(ctx).end_text(); }

  ParseOptions options_;
  const std::function<Closed(const Element&)>* on_close_;
  bool stopped_ = false;
  internalSubsetSAXFunc internal_subset_ = nullptr;
  const char* refusal_ = nullptr;

  Document doc_;  // its storage fills as the tree grows; the root comes last
  char* block_at_ = nullptr;
  std::size_t block_left_ = 0;
  std::unordered_map<std::string_view, std::string_view> names_;
  std::string scratch_;

  std::unique_ptr<Element> root_;
  std::vector<Open> open_;
  std::vector<Node> pending_;  // the children read so far of every open element, innermost last
  std::string text_;
  bool has_text_ = false;
  bool text_is_cdata_ = false;
};

namespace {

std::string error_text(xmlParserCtxtPtr ctxt) {
  const xmlError* e = xmlCtxtGetLastError(ctxt);
  if (!e || !e->message) return "the document could not be read";
  std::string msg(platform::text::trim(e->message));
  if (e->line > 0) msg += " at line " + std::to_string(e->line) + " column " + std::to_string(e->int2);
  return msg;
}

}  // namespace

Element::Element(Element&& other) noexcept
    : name(other.name),
      ns(other.ns),
      prefix(other.prefix),
      attributes(std::move(other.attributes)),
      children(std::move(other.children)),
      parent(other.parent) {
  for (Node& n : children)
    if (n.element) n.element->parent = this;
}

Element& Element::operator=(Element&& other) noexcept {
  if (this == &other) return *this;
  name = other.name;
  ns = other.ns;
  prefix = other.prefix;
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

namespace {

Result<Document> read(std::string_view text, ParseOptions options,
                      const std::function<Closed(const Element&)>* on_close) {
  init_once();
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return err("the document is too large");
  if (has_element_over_attribute_cap(text))
    return err("an element has more than " + std::to_string(kMaxAttributes) + " attributes");
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) return err("could not create an XML parser");
  TreeBuilder builder(options, on_close);
  builder.install(ctxt);
  // No network, no DTD loading, no entity substitution, no XInclude, and the
  // parser's default size and depth limits. XML_PARSE_HUGE stays off: its
  // depth limit of 256 is what bounds every walk that recurses per level,
  // this reader's included. Blank text is kept (no XML_PARSE_NOBLANKS).
  const int flags = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  Source source{text};
  xmlDocPtr doc = xmlCtxtReadIO(ctxt, &read_source, &close_source, &source, nullptr, nullptr, flags);
  Result<Document> out = err("the document could not be read");
  if (builder.refusal()) {
    out = err(builder.refusal());
  } else if (builder.stopped_by_reader()) {
    // The reader has what it wanted; what follows is not read.
    if (builder.has_root()) out = builder.take_document();
  } else if (!doc || !ctxt->wellFormed) {
    out = err(error_text(ctxt));
  } else if (builder.has_root()) {
    out = builder.take_document();
  } else {
    out = err("Document is empty");
  }
  if (doc) xmlFreeDoc(doc);
  xmlFreeParserCtxt(ctxt);
  return out;
}

}  // namespace

Result<Document> parse(std::string_view text, ParseOptions options) { return read(text, options, nullptr); }

Result<Document> parse(std::string_view text, ParseOptions options,
                       const std::function<Closed(const Element&)>& on_close) {
  return read(text, options, &on_close);
}

}  // namespace platform::xml
