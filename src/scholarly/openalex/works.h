#pragma once
// OpenAlex works as the front end lists them: search hits with their
// open-access PDF addresses (`OpenAlexOaWork`) and the citation metadata of
// a looked-up work (`OpenAlexWorkMetadata`), and the field rules that make
// them from a raw work. Pure functions; none fails: a work that lacks what a
// record needs yields no record.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scholarly/openalex/records.h"

namespace scholarly::openalex::works {

using records::OpenAlexAuthorshipRaw;
using records::OpenAlexWorkRaw;

// JSON: displayName always, familyName and givenName left out when absent.
struct OpenAlexAuthorName {
  std::string display_name;
  std::optional<std::string> family_name;
  std::optional<std::string> given_name;
  bool operator==(const OpenAlexAuthorName&) const = default;
};

// One search hit. JSON keys in member order (camelCase); absent members are
// written as null, except pmid and pmcid, which are left out.
struct OpenAlexOaWork {
  std::string id;
  std::optional<std::string> doi;
  std::string title;
  std::optional<std::string> abstract;
  std::optional<std::uint64_t> cited_by_count;
  std::optional<std::string> journal;
  std::string pdf_url;
  std::vector<std::string> pdf_urls;  // 1 to 8, best first
  std::optional<std::int32_t> publication_year;
  std::vector<OpenAlexAuthorName> authors;
  std::optional<std::string> volume;
  std::optional<std::string> pages;
  std::optional<std::string> pmid;
  std::optional<std::string> pmcid;
  bool operator==(const OpenAlexOaWork&) const = default;
};

// One lookup result; the same rules as OpenAlexOaWork.
struct OpenAlexWorkMetadata {
  std::string id;
  std::optional<std::string> doi;
  std::string title;
  std::optional<std::string> journal;
  std::optional<std::int32_t> publication_year;
  std::vector<OpenAlexAuthorName> authors;
  std::optional<std::string> volume;
  std::optional<std::string> pages;
  std::optional<std::string> pmid;
  std::optional<std::string> pmcid;
  bool operator==(const OpenAlexWorkMetadata&) const = default;
};

void write_json(std::string& out, const OpenAlexAuthorName& v);
void write_json(std::string& out, const OpenAlexOaWork& v);
void write_json(std::string& out, const OpenAlexWorkMetadata& v);

// ---- field rules

// Every leading occurrence of each DOI-resolver prefix removed, the secure,
// the plain and the secure "dx" form in that order (exact, case-sensitive).
std::string_view strip_doi_resolver_prefixes(std::string_view s);
// `title` when present (even blank), else `display_name`; trimmed; empty
// when both are absent.
std::string work_title(const OpenAlexWorkRaw& w);
// `id`, else `ids.openalex`, else the fallback; unchanged.
std::string work_id(const OpenAlexWorkRaw& w, const std::string& fallback);
// `doi`, else `ids.doi`, trimmed and freed of resolver prefixes.
std::optional<std::string> work_doi(const OpenAlexWorkRaw& w);
// (pmid, pmcid) from `ids`, reduced to bare identifiers.
std::pair<std::optional<std::string>, std::optional<std::string>> work_pubmed_ids(const OpenAlexWorkRaw& w);
// The source name of the primary location, else of the best open-access one.
std::optional<std::string> journal_from_raw(const OpenAlexWorkRaw& w);
// (volume, pages); pages join different first and last pages by an en dash.
std::pair<std::optional<std::string>, std::optional<std::string>> biblio_from_raw(const OpenAlexWorkRaw& w);
// The pages of a `biblio`: first and last page trimmed (blank counts as
// absent); different ones joined by an en dash, else the one present.
std::optional<std::string> biblio_pages(const records::OpenAlexBiblioRaw& biblio);
// (pmid, pmcid) reduced to bare identifiers: the article-address prefixes,
// a leading "PMID:" and trailing slashes removed; "PMC" put in front of a
// pmcid that does not begin so in any case.
std::pair<std::optional<std::string>, std::optional<std::string>> pubmed_ids(const std::optional<std::string>& pmid,
                                                                             const std::optional<std::string>& pmcid);
// The last word of the name with the particles ("van", "de", ...) standing
// directly before it, freed of punctuation at both ends.
std::optional<std::string> family_name_from_display(std::string_view display_name);
// What stands before the family name (trailing commas removed) when the
// trimmed name ends with it, else all words but the last of a name of two or
// more words.
std::optional<std::string> given_name_from_display(std::string_view display_name,
                                                   const std::optional<std::string>& family_name);
std::vector<OpenAlexAuthorName> authors_from_raw(const std::optional<std::vector<OpenAlexAuthorshipRaw>>& authorships);
std::optional<std::string> reconstruct_abstract(
    const std::optional<std::map<std::string, std::vector<std::uint64_t>>>& index);

// ---- PDF addresses

bool looks_like_pdf_url(std::string_view url);
std::optional<std::string> arxiv_pdf_from_url(std::string_view url);
// 0 (arXiv) to 3 (anything else); lower is better.
int pdf_url_priority(std::string_view url);
// At most 8 PDF addresses, best first.
std::vector<std::string> resolve_pdf_urls(const OpenAlexWorkRaw& w);

// ---- conversions

std::optional<OpenAlexOaWork> work_to_oa(OpenAlexWorkRaw w);
std::optional<OpenAlexWorkMetadata> work_to_metadata(OpenAlexWorkRaw w);

}  // namespace scholarly::openalex::works
