#pragma once
// PubMed articles as the front end lists them, read from the XML that the
// E-utilities efetch service answers with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/xml.h"

namespace scholarly::pubmed::articles {

// JSON: displayName always, familyName and givenName left out when absent.
struct PubMedAuthorName {
  std::string display_name;
  std::optional<std::string> family_name;
  std::optional<std::string> given_name;
  bool operator==(const PubMedAuthorName&) const = default;
};
void write_json(std::string& out, const PubMedAuthorName& v);

// Every key always written, absent values as null.
struct PubMedArticle {
  std::string pmid;
  std::string title;
  std::optional<std::string> abstract;
  std::optional<std::string> journal;
  std::optional<std::int32_t> publication_year;
  std::vector<PubMedAuthorName> authors;  // at most 24
  std::optional<std::string> doi;
  std::optional<std::string> pmcid;
  std::optional<std::string> pdf_url;
  std::vector<std::string> mesh_terms;  // at most 8, distinct
  std::optional<std::string> volume;
  std::optional<std::string> pages;
  bool operator==(const PubMedArticle&) const = default;
};
void write_json(std::string& out, const PubMedArticle& v);

inline constexpr std::size_t kMaxAuthors = 24;
inline constexpr std::size_t kMaxMeshTerms = 8;

// The text of an element: its first child when that is text, trimmed;
// nothing when empty.
std::optional<std::string> element_text(const platform::xml::Element& e);
// element_text of the first element of that name among the node and its
// descendants.
std::optional<std::string> first_text(const platform::xml::Element& node, std::string_view name);
// element_text of the first direct child of that name.
std::optional<std::string> child_text(const platform::xml::Element& node, std::string_view name);
// The text of the first ArticleId of that IdType among the node's
// descendants, outside the lists of cited references.
std::optional<std::string> article_id(const platform::xml::Element& node, std::string_view id_type);

// One article per PubmedArticle element that has an article, a PMID and a
// title, in document order. Error: "PubMed XML parse: " and the cause.
platform::Result<std::vector<PubMedArticle>> parse_pubmed_efetch_xml(std::string_view xml);

}  // namespace scholarly::pubmed::articles
