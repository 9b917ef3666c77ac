/*
 * Turns the XML of an efetch answer into PubMedArticle records and writes those as JSON.
 * parse_pubmed_efetch_xml parses the whole document and hands its PubmedArticle elements one by
 * one to read_article, which gathers the fields through small helpers. A missing optional element
 * leaves its field empty, while a missing article, PMID or title drops the record. Texts are
 * copied out of the tree; the Element pointers passed around here are borrowed from it and must
 * not outlive the parsed document.
 */
#include "scholarly/pubmed/articles.h"

#include <algorithm>

#include "scholarly/settings.h"
#include "platform/json.h"
#include "platform/text.h"
#include "platform/unicode.h"

namespace scholarly::pubmed::articles {

using platform::err;
using platform::Result;
using platform::json::ObjectWriter;
using platform::xml::Element;
using platform::xml::Node;
using platform::text::trim;

namespace {

// A bare number gets the prefix and an existing prefix keeps its case: "12345" becomes "PMC12345",
// "pmc12345" stays as it is. Blank input gives nothing, so it never turns into a lone "PMC".
std::optional<std::string> pmcid_of(const std::string& raw) {
  std::string_view v = trim(raw);
  if (v.empty()) return std::nullopt;
  if (platform::text::ascii_upper(v.substr(0, 3)) == "PMC") return std::string(v);
  return "PMC" + std::string(v);
}

// Every text node below the element, each once, in document order.
void gather_text(const Element& e, std::string& out) {
  // Descending into child elements keeps the words inside inline markup: for "a", an italic "b"
  // and "c" the result is "abc", where element_text would give "a".
  for (const Node& n : e.children) {
    if (n.kind == Node::Kind::Text)
      out += n.text;
    else
      gather_text(*n.element, out);
  }
}

// Takes the direct AbstractText children in document order and puts a newline between sections.
// Sections without text are left out, and when none remains the abstract is absent, not an empty
// string.
std::optional<std::string> abstract_of(const Element& article) {
  const Element* abstract = article.find_first("Abstract");
  if (!abstract) return std::nullopt;
  std::vector<std::string> sections;
  abstract->for_each_child([&](const Element& part) {
    if (part.name != "AbstractText") return;
    std::string raw;
    gather_text(part, raw);
    std::string text = platform::unicode::join_words(raw);
    if (text.empty()) return;
    const std::string* label = part.attribute("Label");
    // NlmCategory stands in only when the Label attribute is missing; an empty Label does not fall
    // back to it and gives an unlabelled section. Label "METHODS" and text "We measured." give
    // "METHODS: We measured."
    if (!label) label = part.attribute("NlmCategory");
    if (!label || label->empty() || *label == "UNASSIGNED")
      sections.push_back(std::move(text));
    else
      sections.push_back(*label + ": " + text);
  });
  if (sections.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i) out += '\n';
    out += sections[i];
  }
  return out;
}

std::optional<std::int32_t> parse_year(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Ten digits cannot overflow the 64-bit sum but can exceed 32 bits: "2147483648" passes here and
  // is turned down by the range check below.
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

// Prefers the Year directly under the first PubDate. When that is missing or not a number, the
// first four digits of MedlineDate count, so "1998 Dec-1999 Jan" gives 1998.
std::optional<std::int32_t> year_of(const Element& article) {
  if (const Element* pub_date = article.find_first("PubDate")) {
    if (auto year = child_text(*pub_date, "Year"))
      if (auto v = parse_year(*year)) return v;
  }
  const Element* medline = article.find_first("MedlineDate");
  if (!medline) return std::nullopt;
  std::string digits;
  for (char c : medline->text_content()) {
    if (c >= '0' && c <= '9') digits += c;
    if (digits.size() == 4) break;
  }
  if (digits.empty()) return std::nullopt;
  return parse_year(digits);
}

// Keeps list order up to kMaxAuthors. CollectiveName is tried first, and such a group has no
// family or given name; a person without LastName is skipped and takes up no place. "Jane" and
// "Doe" give the display name "Jane Doe".
std::vector<PubMedAuthorName> authors_of(const Element& article) {
  std::vector<PubMedAuthorName> out;
  const Element* list = article.find_first("AuthorList");
  if (!list) return out;
  list->for_each_child([&](const Element& author) {
    if (author.name != "Author" || out.size() >= kMaxAuthors) return;
    if (auto collective = child_text(author, "CollectiveName")) {
      out.push_back({*collective, std::nullopt, std::nullopt});
      return;
    }
    auto last = child_text(author, "LastName");
    if (!last) return;
    auto fore = child_text(author, "ForeName");
    out.push_back({fore ? *fore + " " + *last : *last, last, fore});
  });
  return out;
}

// Makes one term per heading: the descriptor, then a slash and the first qualifier marked as a
// major topic, if there is one. "Neoplasms" with the major qualifier "genetics" gives
// "Neoplasms/genetics".
std::vector<std::string> mesh_terms_of(const Element& citation) {
  std::vector<std::string> out;
  const Element* list = citation.find_first("MeshHeadingList");
  if (!list) return out;
  list->for_each_child([&](const Element& heading) {
    if (heading.name != "MeshHeading" || out.size() >= kMaxMeshTerms) return;
    auto descriptor = child_text(heading, "DescriptorName");
    if (!descriptor) return;
    std::string term = *descriptor;
    for (const Node& n : heading.children) {
      if (n.kind != Node::Kind::Element || n.element->name != "QualifierName") continue;
      const std::string* major = n.element->attribute("MajorTopicYN");
      if (!major || *major != "Y") continue;
      if (auto qualifier = element_text(*n.element)) term += "/" + *qualifier;
      break;
    }
    // Duplicates are judged on the finished term, so a descriptor may appear again with another
    // qualifier. A repeated term does not use up one of the kMaxMeshTerms places.
    if (std::find(out.begin(), out.end(), term) == out.end()) out.push_back(std::move(term));
  });
  return out;
}

std::optional<PubMedArticle> read_article(const Element& pubmed_article) {
  const Element* citation = pubmed_article.first_child("MedlineCitation");
  if (!citation) citation = &pubmed_article;
  const Element* article = citation->find_first("Article");
  if (!article) return std::nullopt;
  PubMedArticle out;
  auto pmid = first_text(*citation, "PMID");
  // The identifier lists can stand outside the citation, so article_id searches from the whole
  // PubmedArticle element.
  if (!pmid) pmid = article_id(pubmed_article, "pubmed");
  if (!pmid) return std::nullopt;
  auto title = first_text(*article, "ArticleTitle");
  if (!title) return std::nullopt;
  out.pmid = std::move(*pmid);
  out.title = std::move(*title);

  const Element* doi_location = nullptr;
  // The callback gives no stop signal, so the test of doi_location is what keeps the first match
  // instead of the last.
  article->for_each_descendant([&](const Element& e) {
    if (doi_location || e.name != "ELocationID") return;
    if (const std::string* type = e.attribute("EIdType"); type && *type == "doi") doi_location = &e;
  });
  if (doi_location) out.doi = element_text(*doi_location);
  if (!out.doi) out.doi = article_id(pubmed_article, "doi");
  if (auto pmc = article_id(pubmed_article, "pmc")) out.pmcid = pmcid_of(*pmc);
  if (const Element* journal = article->find_first("Journal")) {
    out.journal = first_text(*journal, "Title");
    if (!out.journal) out.journal = first_text(*journal, "ISOAbbreviation");
  }
  if (const Element* issue = article->find_first("JournalIssue")) out.volume = child_text(*issue, "Volume");
  out.pages = first_text(*article, "MedlinePgn");
  out.abstract = abstract_of(*article);
  out.publication_year = year_of(*article);
  out.authors = authors_of(*article);
  // Looked up from the citation, because MeshHeadingList stands beside Article and not inside it.
  out.mesh_terms = mesh_terms_of(*citation);
  if (out.pmcid && !trim(*out.pmcid).empty()) out.pdf_url = scholarly::settings::pmc_pdf_url(*out.pmcid);
  return out;
}

// Calls `f` for every element of that name below (and including) `e`, in
// document order.
template <class F>
void each_named(const Element& e, std::string_view name, F&& f) {
  e.for_each_descendant([&](const Element& d) {
    if (d.name == name) f(d);
  });
}

}  // namespace

void write_json(std::string& out, const PubMedAuthorName& v) {
  ObjectWriter(out)
      .field("displayName", v.display_name)
      .omittable("familyName", v.family_name)
      .omittable("givenName", v.given_name)
      .end();
}

void write_json(std::string& out, const PubMedArticle& v) {
  ObjectWriter(out)
      .field("pmid", v.pmid)
      .field("title", v.title)
      .nullable("abstract", v.abstract)
      .nullable("journal", v.journal)
      .nullable("publicationYear", v.publication_year)
      .field("authors", v.authors)
      .nullable("doi", v.doi)
      .nullable("pmcid", v.pmcid)
      .nullable("pdfUrl", v.pdf_url)
      .field("meshTerms", v.mesh_terms)
      .nullable("volume", v.volume)
      .nullable("pages", v.pages)
      .end();
}

std::optional<std::string> element_text(const Element& e) {
  if (e.children.empty() || e.children.front().kind != Node::Kind::Text) return std::nullopt;
  std::string_view t = trim(e.children.front().text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> first_text(const Element& node, std::string_view name) {
  const Element* found = node.find_first(name);
  return found ? element_text(*found) : std::nullopt;
}

std::optional<std::string> child_text(const Element& node, std::string_view name) {
  const Element* found = node.first_child(name);
  return found ? element_text(*found) : std::nullopt;
}

namespace {
// The first ArticleId of the type in document order, not descending into
// the lists of cited references, whose identifiers belong to other papers.
const Element* find_article_id(const Element& e, std::string_view id_type) {
  if (e.name == "ReferenceList") return nullptr;
  if (e.name == "ArticleId") {
    const std::string* type = e.attribute("IdType");
    if (type && *type == id_type) return &e;
  }
  // Depth first, so a match nested in an earlier child wins over a later sibling. The returned
  // pointer belongs to the tree.
  for (const Node& n : e.children) {
    if (n.kind != Node::Kind::Element) continue;
    if (const Element* found = find_article_id(*n.element, id_type)) return found;
  }
  return nullptr;
}
}  // namespace

std::optional<std::string> article_id(const Element& node, std::string_view id_type) {
  const Element* found = find_article_id(node, id_type);
  return found ? element_text(*found) : std::nullopt;
}

Result<std::vector<PubMedArticle>> parse_pubmed_efetch_xml(std::string_view xml) {
  // efetch answers carry a DOCTYPE declaration, so the parser is told to accept one.
  auto doc = platform::xml::parse(xml, {.allow_doctype = true});
  if (!doc) return err("PubMed XML parse: " + doc.error());
  std::vector<PubMedArticle> out;
  // Incomplete records are skipped without an error, so the result can be shorter than the list of
  // requested ids, or empty.
  each_named(doc->root, "PubmedArticle", [&](const Element& pa) {
    if (auto a = read_article(pa)) out.push_back(std::move(*a));
  });
  return out;
}

}  // namespace scholarly::pubmed::articles
