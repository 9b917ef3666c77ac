/*
 * Converts raw OpenAlex works into the two shapes the program hands out: open-access papers with
 * PDF addresses, and bibliographic metadata. work_to_oa and work_to_metadata at the end drive the
 * rest, calling one small rule per field and giving nothing when a work lacks what they require.
 * The field rules trim their input and mostly turn blank text into an absent value. PDF addresses
 * are collected from several members of the work, brought to one form where possible, ranked,
 * filtered and limited in number. The write_json overloads write the converted results as JSON
 * with camel-case keys.
 */
#include "scholarly/openalex/works.h"

#include <algorithm>

#include "scholarly/settings.h"
#include "platform/text.h"
#include "platform/unicode.h"

namespace scholarly::openalex::works {

namespace settings = scholarly::settings;
using platform::json::ObjectWriter;
using platform::text::ascii_lower;
using platform::text::trim;

namespace {

// Removes the prefix as often as it repeats, so "PMID:PMID:12" loses both. The check for an empty
// prefix keeps the loop from running forever, because every string starts with the empty one.
std::string_view strip_leading(std::string_view s, std::string_view prefix) {
  while (!prefix.empty() && s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

std::string_view strip_trailing(std::string_view s, std::string_view suffix) {
  while (!suffix.empty() && s.ends_with(suffix)) s.remove_suffix(suffix.size());
  return s;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Tests for emptiness alone, so callers trim first when blanks should count as absent.
std::optional<std::string> non_empty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// The PMCID of an `ids.pmcid` value: article-address prefix and trailing
// slashes removed, "PMC" in front unless it begins so in any case.
std::optional<std::string> normalize_pmcid(std::string_view raw) {
  std::string_view v = trim(raw);
  v = strip_leading(v, settings::kPmcArticlePrefix);
  v = strip_trailing(v, "/");
  // Trims again because removing the prefix or the slashes can expose blanks.
  v = trim(v);
  if (v.empty()) return std::nullopt;
  // substr shortens itself on values under three characters, so "12" is handled and becomes
  // "PMC12". A value such as "pmc12" keeps its own letter case.
  if (ascii_lower(v.substr(0, 3)) == "pmc") return std::string(v);
  return "PMC" + std::string(v);
}

// The argument must already be in lower case, since the domain tests are case-sensitive. An
// address at the NCBI domain that does not look like a PDF counts only with "/pmc" directly after
// the domain.
bool looks_like_repository_or_pdf(const std::string& lower) {
  return looks_like_pdf_url(lower) || contains(lower, settings::kArxivDomain) ||
         contains(lower, std::string(settings::kNcbiDomain) + "/pmc") || contains(lower, settings::kEuropePmcDomain);
}

// Words that belong to the family name when they stand before it. Entries must be lower case and
// without a final dot, because family_name_from_display brings each word to that form before
// comparing.
constexpr std::string_view kNameParticles[] = {"de",  "di",  "da",  "la",  "le",  "du",  "st",  "von",
                                               "van", "del", "der", "ter", "ten", "dos", "das"};

bool is_alnum_or_space(char32_t c) {
  return platform::unicode::is_alphanumeric(c) || platform::unicode::is_white_space(c);
}

// `s` without the characters at both ends that are neither alphanumeric nor
// white space.
std::string_view strip_non_alnum_ends(std::string_view s) {
  while (!s.empty()) {
    std::size_t len = 0;
    // Works on whole characters; the loop moves on by len, so it depends on decode_at reporting at
    // least one byte.
    char32_t c = platform::text::decode_at(s, 0, &len);
    if (is_alnum_or_space(c)) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    // Steps back to the first byte of the last character, so that a multi-byte letter such as "é"
    // is decoded and kept or removed as a whole.
    std::size_t start = platform::text::floor_char_boundary(s, s.size() - 1);
    std::size_t len = 0;
    char32_t c = platform::text::decode_at(s, start, &len);
    if (is_alnum_or_space(c)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

// Joins the words from `from` up to but not including `to`, which must not exceed the number of
// words.
std::string join(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

}  // namespace

// ------------------------------------------------------------------ JSON

void write_json(std::string& out, const OpenAlexAuthorName& v) {
  ObjectWriter(out)
      .field("displayName", v.display_name)
      .omittable("familyName", v.family_name)
      .omittable("givenName", v.given_name)
      .end();
}

void write_json(std::string& out, const OpenAlexOaWork& v) {
  ObjectWriter(out)
      .field("id", v.id)
      .nullable("doi", v.doi)
      .field("title", v.title)
      .nullable("abstract", v.abstract)
      .nullable("citedByCount", v.cited_by_count)
      .nullable("journal", v.journal)
      .field("pdfUrl", v.pdf_url)
      .field("pdfUrls", v.pdf_urls)
      .nullable("publicationYear", v.publication_year)
      .field("authors", v.authors)
      .nullable("volume", v.volume)
      .nullable("pages", v.pages)
      .omittable("pmid", v.pmid)
      .omittable("pmcid", v.pmcid)
      .end();
}

void write_json(std::string& out, const OpenAlexWorkMetadata& v) {
  ObjectWriter(out)
      .field("id", v.id)
      .nullable("doi", v.doi)
      .field("title", v.title)
      .nullable("journal", v.journal)
      .nullable("publicationYear", v.publication_year)
      .field("authors", v.authors)
      .nullable("volume", v.volume)
      .nullable("pages", v.pages)
      .omittable("pmid", v.pmid)
      .omittable("pmcid", v.pmcid)
      .end();
}

// ------------------------------------------------------------------ field rules

std::string_view strip_doi_resolver_prefixes(std::string_view s) {
  // One pass in the listed order: each prefix is removed as often as it repeats, but an earlier
  // one is not tried again after a later one has been removed.
  for (std::string_view prefix : settings::kDoiResolverPrefixes) s = strip_leading(s, prefix);
  return s;
}

// display_name is consulted only when title is absent. An empty result makes both converters drop
// the work.
std::string work_title(const OpenAlexWorkRaw& w) {
  if (w.title) return std::string(trim(*w.title));
  if (w.display_name) return std::string(trim(*w.display_name));
  return {};
}

// The fallback depends on the caller: work_to_oa passes its first PDF address, work_to_metadata
// the DOI or else the title.
std::string work_id(const OpenAlexWorkRaw& w, const std::string& fallback) {
  if (w.id) return *w.id;
  if (w.ids && w.ids->openalex) return *w.ids->openalex;
  return fallback;
}

std::optional<std::string> work_doi(const OpenAlexWorkRaw& w) {
  const std::optional<std::string>* raw = nullptr;
  if (w.doi)
    raw = &w.doi;
  else if (w.ids && w.ids->doi)
    raw = &w.ids->doi;
  if (!raw) return std::nullopt;
  return non_empty(strip_doi_resolver_prefixes(trim(**raw)));
}

std::pair<std::optional<std::string>, std::optional<std::string>> pubmed_ids(const std::optional<std::string>& pmid,
                                                                             const std::optional<std::string>& pmcid) {
  std::pair<std::optional<std::string>, std::optional<std::string>> out;
  if (pmid) {
    // The address prefix comes off before "PMID:", then the slashes, and the last trim clears what
    // is left: "PMID: 123/" gives "123".
    std::string_view v = trim(*pmid);
    v = strip_leading(v, settings::kPubmedArticlePrefix);
    v = strip_leading(v, "PMID:");
    v = strip_trailing(v, "/");
    out.first = non_empty(trim(v));
  }
  if (pmcid) out.second = normalize_pmcid(*pmcid);
  return out;
}

std::pair<std::optional<std::string>, std::optional<std::string>> work_pubmed_ids(const OpenAlexWorkRaw& w) {
  if (!w.ids) return {};
  return pubmed_ids(w.ids->pmid, w.ids->pmcid);
}

std::optional<std::string> journal_from_raw(const OpenAlexWorkRaw& w) {
  // Returns a pointer into the work to avoid a copy. The return type is written out because a
  // pointer and nullptr would not deduce to one type.
  auto name_of = [](const std::optional<records::OpenAlexLocation>& loc) -> const std::optional<std::string>* {
    if (loc && loc->source && loc->source->display_name) return &loc->source->display_name;
    return nullptr;
  };
  const std::optional<std::string>* name = name_of(w.primary_location);
  // The best open-access location is a substitute for a primary location without a source name; a
  // primary name that is present but blank ends in no journal.
  if (!name) name = name_of(w.best_oa_location);
  if (!name) return std::nullopt;
  return non_empty(trim(**name));
}

std::optional<std::string> biblio_pages(const records::OpenAlexBiblioRaw& biblio) {
  auto trimmed = [](const std::optional<std::string>& v) -> std::optional<std::string> {
    return v ? non_empty(trim(*v)) : std::nullopt;
  };
  std::optional<std::string> first = trimmed(biblio.first_page);
  std::optional<std::string> last = trimmed(biblio.last_page);
  // Pages 12 and 19 are joined by an en dash, 12 and 12 give just "12", and when one end is
  // missing the other stands alone.
  if (first && last && *first != *last) return *first + "\u2013" + *last;
  return first ? first : last;
}

std::pair<std::optional<std::string>, std::optional<std::string>> biblio_from_raw(const OpenAlexWorkRaw& w) {
  if (!w.biblio) return {};
  const std::optional<std::string>& volume = w.biblio->volume;
  return {volume ? non_empty(trim(*volume)) : std::nullopt, biblio_pages(*w.biblio)};
}

// Starts from the last word and moves left over name particles. In "Anna van der Berg" it passes
// "der" and "van" and stops at "Anna", giving "van der Berg". The dot is removed for the
// comparison only, so "St." counts as a particle and keeps its dot in the result.
std::optional<std::string> family_name_from_display(std::string_view display_name) {
  std::vector<std::string_view> words = platform::unicode::split_whitespace(display_name);
  if (words.empty()) return std::nullopt;
  std::size_t start = words.size() - 1;
  while (start > 0) {
    std::string word = ascii_lower(strip_trailing(words[start - 1], "."));
    if (word.empty()) break;
    if (std::find(std::begin(kNameParticles), std::end(kNameParticles), word) == std::end(kNameParticles)) break;
    --start;
  }
  std::string joined = join(words, start, words.size());
  // Punctuation around the name is removed, and a name made of nothing else gives no family name.
  // The view points into `joined`, which non_empty copies from before it goes away.
  return non_empty(strip_non_alnum_ends(joined));
}

std::optional<std::string> given_name_from_display(std::string_view display_name,
                                                   const std::optional<std::string>& family_name) {
  std::string_view t = trim(display_name);
  // The normal case cuts the family name off the end: "Anna van der Berg" without "van der Berg"
  // leaves "Anna".
  if (family_name && !family_name->empty() && t.ends_with(*family_name)) {
    std::string_view before = trim(t.substr(0, t.size() - family_name->size()));
    before = trim(strip_trailing(before, ","));
    if (!before.empty()) return std::string(before);
  }
  // Reached when the display text does not end exactly in the family name, for instance because
  // its final punctuation was removed: "Anna Berg." has the family name "Berg" and gets "Anna"
  // here. A single word gives no given name.
  std::vector<std::string_view> words = platform::unicode::split_whitespace(t);
  if (words.size() >= 2) return join(words, 0, words.size() - 1);
  return std::nullopt;
}

std::vector<OpenAlexAuthorName> authors_from_raw(const std::optional<std::vector<OpenAlexAuthorshipRaw>>& authorships) {
  std::vector<OpenAlexAuthorName> out;
  if (!authorships) return out;
  for (const OpenAlexAuthorshipRaw& a : *authorships) {
    // Authorships without a usable name are skipped, so the result can be shorter than the input
    // while keeping its order.
    if (!a.author || !a.author->display_name) continue;
    std::string_view display = trim(*a.author->display_name);
    if (display.empty()) continue;
    OpenAlexAuthorName name;
    name.display_name = std::string(display);
    name.family_name = family_name_from_display(display);
    // Needs the family name worked out just before, as it is what gets cut from the display name.
    name.given_name = given_name_from_display(display, name.family_name);
    out.push_back(std::move(name));
  }
  return out;
}

std::optional<std::string> reconstruct_abstract(
    const std::optional<std::map<std::string, std::vector<std::uint64_t>>>& index) {
  if (!index) return std::nullopt;
  // One entry per occurrence of a word. The pointers refer to the map's keys, which stay in place
  // because the map is not changed.
  std::vector<std::pair<std::uint64_t, const std::string*>> pairs;
  for (const auto& [word, positions] : *index)
    for (std::uint64_t p : positions) pairs.emplace_back(p, &word);
  // Restores reading order: {"cat":[1],"the":[0,2]} becomes "the cat the". Words claiming the same
  // position keep the map's alphabetical order, and gaps between positions leave no trace.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += ' ';
    out += *pairs[i].second;
  }
  if (trim(out).empty()) return std::nullopt;
  return out;
}

// ------------------------------------------------------------------ PDF addresses

bool looks_like_pdf_url(std::string_view url) {
  std::string lower = ascii_lower(url);
  return contains(lower, ".pdf") || contains(lower, "/pdf/") || contains(lower, "format=pdf");
}

std::optional<std::string> arxiv_pdf_from_url(std::string_view url) {
  std::string lower = ascii_lower(url);
  if (!contains(lower, settings::kArxivDomain)) return std::nullopt;
  std::size_t marker = lower.find("/abs/");
  if (marker == std::string::npos) marker = lower.find("/pdf/");
  if (marker == std::string::npos) return std::nullopt;
  // The marker was found in the lower-cased copy but is applied to the original, which works
  // because ASCII lower-casing keeps every length. Both markers are 5 characters long.
  std::string_view rest = url.substr(marker + 5);
  // Query and fragment are cut before the ending is examined: "/pdf/2101.00001v2.pdf?x=1" leaves
  // "2101.00001v2". Without either, find_first_of gives npos and the whole rest is kept.
  rest = rest.substr(0, rest.find_first_of("?#"));
  rest = trim(rest);
  rest = strip_trailing(rest, ".pdf");
  rest = strip_trailing(rest, "/");
  if (rest.empty()) return std::nullopt;
  return settings::arxiv_pdf_url(rest);
}

// A smaller number is tried earlier. The domain tests come before the general PDF test because a
// repository address often passes that one too and would otherwise get rank 2.
int pdf_url_priority(std::string_view url) {
  std::string lower = ascii_lower(url);
  if (contains(lower, settings::kArxivDomain)) return 0;
  if (contains(lower, settings::kNcbiDomain) || contains(lower, settings::kEuropePmcDomain) || contains(lower, "pmc"))
    return 1;
  if (looks_like_pdf_url(lower)) return 2;
  return 3;
}

std::vector<std::string> resolve_pdf_urls(const OpenAlexWorkRaw& w) {
  std::vector<std::string> candidates;
  // Rewrites arXiv addresses to one PDF form, so that the abstract page and the PDF of the same
  // paper become equal strings and the duplicate check below can catch them.
  auto add = [&](const std::optional<std::string>& value) {
    if (!value) return;
    std::string_view t = trim(*value);
    if (t.empty()) return;
    if (auto arxiv = arxiv_pdf_from_url(t))
      candidates.push_back(std::move(*arxiv));
    else
      candidates.emplace_back(t);
  };
  if (w.best_oa_location) {
    add(w.best_oa_location->pdf_url);
    const auto& landing = w.best_oa_location->landing_page_url;
    // A landing page is usually not a PDF, so it is taken only when its address hints at one or
    // mentions arXiv.
    if (landing && (looks_like_pdf_url(*landing) || contains(ascii_lower(*landing), "arxiv"))) add(landing);
  }
  if (w.open_access && w.open_access->oa_url && looks_like_repository_or_pdf(ascii_lower(*w.open_access->oa_url)))
    add(w.open_access->oa_url);
  if (w.primary_location) add(w.primary_location->pdf_url);
  if (w.locations) {
    for (const records::OpenAlexLocation& loc : *w.locations) {
      add(loc.pdf_url);
      if (loc.landing_page_url) {
        // Landing pages of the other locations count only when an arXiv PDF address can be derived
        // from them.
        if (auto arxiv = arxiv_pdf_from_url(*loc.landing_page_url)) candidates.push_back(std::move(*arxiv));
      }
    }
  }
  if (auto pmcid = work_pubmed_ids(w).second) candidates.push_back(settings::pmc_pdf_url(*pmcid));

  // Stable, so addresses of equal rank stay in the order collected above, with those of the best
  // open-access location ahead.
  std::stable_sort(candidates.begin(), candidates.end(), [](const std::string& a, const std::string& b) {
    return pdf_url_priority(a) < pdf_url_priority(b);
  });
  std::vector<std::string> out;
  for (std::string& c : candidates) {
    // Applies to every candidate, including those from a pdf_url member: an address with no sign
    // of a PDF or a known repository is dropped.
    if (!looks_like_repository_or_pdf(ascii_lower(c))) continue;
    if (std::find(out.begin(), out.end(), c) != out.end()) continue;
    out.push_back(std::move(c));
    // The limit comes after sorting, so the addresses cut off are the lowest ranked.
    if (out.size() == 8) break;
  }
  return out;
}

// ------------------------------------------------------------------ conversions

std::optional<OpenAlexOaWork> work_to_oa(OpenAlexWorkRaw w) {
  std::vector<std::string> urls = resolve_pdf_urls(w);
  // A paper without any PDF address is of no use to this search; work_to_metadata has no such
  // condition.
  if (urls.empty()) return std::nullopt;
  std::string title = work_title(w);
  if (title.empty()) return std::nullopt;
  OpenAlexOaWork out;
  out.id = work_id(w, urls.front());
  out.doi = work_doi(w);
  out.title = std::move(title);
  out.abstract = reconstruct_abstract(w.abstract_inverted_index);
  out.cited_by_count = w.cited_by_count;
  out.journal = journal_from_raw(w);
  // Must copy before the list is moved away in the next step; the id fallback above relies on the
  // same order.
  out.pdf_url = urls.front();
  out.pdf_urls = std::move(urls);
  out.publication_year = w.publication_year;
  out.authors = authors_from_raw(w.authorships);
  std::tie(out.volume, out.pages) = biblio_from_raw(w);
  std::tie(out.pmid, out.pmcid) = work_pubmed_ids(w);
  return out;
}

std::optional<OpenAlexWorkMetadata> work_to_metadata(OpenAlexWorkRaw w) {
  std::string title = work_title(w);
  if (title.empty()) return std::nullopt;
  OpenAlexWorkMetadata out;
  out.doi = work_doi(w);
  // The DOI has to be set by now, and the title may be moved only afterwards, since either can
  // serve as the id.
  out.id = work_id(w, out.doi ? *out.doi : title);
  out.title = std::move(title);
  out.journal = journal_from_raw(w);
  out.publication_year = w.publication_year;
  out.authors = authors_from_raw(w.authorships);
  std::tie(out.volume, out.pages) = biblio_from_raw(w);
  std::tie(out.pmid, out.pmcid) = work_pubmed_ids(w);
  return out;
}

}  // namespace scholarly::openalex::works
