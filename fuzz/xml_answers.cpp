// XML answers from outside (PubMed's efetch articles, and any document the
// XML reader is given): no input may crash the reader or the article
// reading, expand a declared entity, or come out as JSON that does not
// parse.
//
// Checks on each input:
// - a document read without a DOCTYPE allowed reads also with one allowed;
// - the element tree's walks (text, lookups, every descendant) finish;
// - every article read writes JSON that parses, with at most 24 authors and
//   8 MeSH terms.

#include <string>

#include "scholarly/pubmed/articles.h"
#include "fuzz_support.h"
#include "platform/json.h"
#include "platform/xml.h"

namespace xml = platform::xml;
namespace articles = scholarly::pubmed::articles;
using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz_support::text(data, size);
  auto strict = xml::parse(input);
  auto lenient = xml::parse(input, {.allow_doctype = true});
  check(!strict.ok() || lenient.ok(), "a document read without a DOCTYPE fails with one allowed");
  if (lenient) {
    const xml::Element& root = lenient->root;
    (void)root.text_content();
    (void)root.find_first("PubmedArticle");
    root.for_each_descendant([&](const xml::Element& e) {
      (void)e.attribute("IdType");
      (void)e.first_child("ArticleId");
    });
  }

  auto read = articles::parse_pubmed_efetch_xml(input);
  check(read.ok() == lenient.ok(), "the article reading and the XML reader disagree on the document");
  if (!read) return 0;
  for (const articles::PubMedArticle& a : *read) {
    check(a.authors.size() <= articles::kMaxAuthors, "more authors than the limit");
    check(a.mesh_terms.size() <= articles::kMaxMeshTerms, "more MeSH terms than the limit");
    std::string out;
    articles::write_json(out, a);
    check(platform::json::parse(out).ok(), "an article writes JSON that does not parse");
  }
  return 0;
}
